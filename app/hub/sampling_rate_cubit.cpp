/*
 * Brings a list of devices to one sampling rate and then records the applied rate in the
 * configuration. A request passes the busy and empty checks, marks the state as applying and goes
 * to one of two handlers, depending on whether every device's firmware accepts a rate in hertz.
 * Both handlers send their commands one at a time, count the failures and finish through
 * emitApplied or emitUnchanged, which clear the busy mark. Only emitApplied changes the rate and
 * calls the callback. The writer at the end compares a rate with the configuration held in memory,
 * updates that and queues the file write.
 */
#include "hub/sampling_rate_cubit.h"

#include <nlohmann/json.hpp>

#include <cmath>

#include "foundation/formatting.h"
#include "foundation/named_loggers.h"
#include "foundation/worker.h"

namespace quantorium {

namespace {

constexpr const char* P = "samplingratecubit";

Logger& log() { return *zelvoLog(); }

// Decides for each device which command it gets: setSampleRateInHz when true, setAveragingFactor
// when false.
bool supportsRateInHz(const ConnectedTesmarDevice& device) {
  return isFirmwareFeatureSupportedFor(FirmwareVersionFeatures::setSamplingRate, device.properties().firmwareVersion);
}

std::string joinedFactors(const std::vector<std::string>& items) {
  std::string text;
  for (const auto& item : items) text += (text.empty() ? "" : ", ") + item;
  return text;
}

std::string number(double value) { return formatDouble(value); }

// The position of the rate in its table; index 0 with a warning when absent.
int activeIndexFor(const EffectiveSamplingRate& rate) {
  const int index = rate.activeIndex();
  if (index >= 0) return index;
  log().warning(std::string(P) + ": could not infer active index for " + rate.toString() + ". Falling back to index 0.");
  return 0;
}

// Rejects NaN, infinity, zero and negative values, so a rate that is not usable never enters the
// correction below.
bool isPositiveRate(double value) { return std::isfinite(value) && value > 0; }

}  // namespace

std::string SamplingRateState::toString() const {
  return "SamplingRateState(rate: " + rate.toString() + ", isApplying: " + (isApplying ? "true" : "false") + ")";
}

std::shared_ptr<SamplingRateCubit> SamplingRateCubit::fromAppConfig(const MeasurementAppConfig& measurement,
                                                                    OnApplied onApplied) {
  // The constructor is private, so std::make_shared could not reach it. The shared_ptr has to
  // exist before the first request, because setSamplingRate calls shared_from_this().
  return std::shared_ptr<SamplingRateCubit>(
      new SamplingRateCubit({EffectiveSamplingRate::fromAppConfig(measurement), false}, std::move(onApplied)));
}

SamplingRateCubit::SamplingRateCubit(SamplingRateState initial, OnApplied onApplied)
    : Cubit(std::move(initial)), _onApplied(std::move(onApplied)) {}

bool SamplingRateCubit::canUseSamplingRateWithoutAveraging(const ConnectedDeviceList& devices) {
  const bool all = std::all_of(devices.begin(), devices.end(), [](const auto& d) { return supportsRateInHz(*d); });
  log().debug(std::string(P) + ": sampling-rate-without-averaging support check returned " + (all ? "true" : "false"));
  return all;
}

// The new rate is in the state and the busy mark is gone before the callback runs, so a callback
// that reads the state sees the finished result.
void SamplingRateCubit::emitApplied(const EffectiveSamplingRate& rate) {
  emit({rate, false});
  if (_onApplied) _onApplied(rate);
}

// Ends a request without success: the previous rate stays and the callback is not called.
void SamplingRateCubit::emitUnchanged() { emit({state().rate, false}); }

QCoro::Task<> SamplingRateCubit::setSamplingRate(int activeIndex, ConnectedDeviceList devices,
                                                 EffectiveSamplingRate requested) {
  // Holds the cubit in the coroutine frame, so it outlives every suspension even if its owner lets
  // go while a device is answering.
  auto keepAlive = shared_from_this();
  log().debug(std::string(P) + ": requested sampling rate update to " + requested.toString() +
              ", activeIndex: " + std::to_string(activeIndex) + ", devices: " + std::to_string(devices.size()));
  // Used for logging only, but looked up before the checks, so a value outside its table is warned
  // about even when the request is then dropped.
  const int requestedIndex = activeIndexFor(requested);
  // Nothing is awaited between this test and the emit that sets the mark, so two requests on the
  // event loop can't both get past it.
  if (state().isApplying) {
    log().warning(std::string(P) + ": tried to set sampling rate to " + requested.toString() +
                  " while already busy. Ignoring.");
    co_return;
  }
  // Must come before the support check, which is true for an empty list and would report a rate as
  // applied with no device behind it.
  if (devices.empty()) {
    log().warning(std::string(P) + ": tried to set sampling rate to " + requested.toString() +
                  " with no devices connected. Ignoring.");
    co_return;
  }
  log().debug("samplingratecubit: marking cubit busy while applying sampling rate");
  emit({state().rate, true});
  try {
    const bool direct = canUseSamplingRateWithoutAveraging(devices);
    log().debug(std::string(P) + ": canAllDevicesUseSamplingRateWithoutAveraging = " + (direct ? "true" : "false"));
    if (direct) {
      log().debug("samplingratecubit: routing to sampling-rate-without-averaging handler");
      co_await handleAllDevicesSupportSamplingRate(std::move(devices), requested, requestedIndex);
      co_return;
    }
    log().debug("samplingratecubit: routing to averaging handler");
    // Stays 20, which means 100 Hz, when the requested rate has no factor. A request for 200 Hz
    // becomes 10 here, while 500 Hz keeps the 20.
    int factor = 20;
    if (requested.isAveraging()) {
      factor = requested.value();
    } else if (auto averaging = requested.toAveragingValue()) {
      factor = averaging->value();
    } else {
      log().warning(std::string(P) + ": sampling rate " + requested.toString() +
                    " cannot be translated to an averaging value. Falling back to " + std::to_string(factor) + ".");
    }
    // The handler gets the position as well as the factor, since it reads the applied value from
    // the table. Factor 10 gives 1; a factor that is not in the table gives 0, which matches the
    // 100 Hz it is translated to.
    const int factorIndex = activeIndexFor(EffectiveSamplingRate::averagingValue(factor));
    co_await handleAtLeastOneDeviceNeedsAveraging(std::move(devices), factor, factorIndex);
  } catch (...) {
    // Never left busy: a later request must be possible.
    emitUnchanged();
    // The caller still learns of the error; only the busy mark has been cleared.
    throw;
  }
}

QCoro::Task<> SamplingRateCubit::handleAllDevicesSupportSamplingRate(ConnectedDeviceList devices,
                                                                     EffectiveSamplingRate requested, int activeIndex) {
  log().debug(std::string(P) + ": all devices support sampling rate without averaging, so setting sampling rate "
              "without averaging to " + std::to_string(requested.value()) + " if that is the selected value.");
  EffectiveSamplingRate target = requested;
  if (requested.isAveraging()) {
    log().warning("samplingratecubit: UI requested averaging, but all devices support sampling rate without "
                  "averaging. Inferring sampling rate.");
    // Factor 10 becomes 200 Hz. The state then holds a rate in hertz, although an averaging factor
    // was requested.
    target = requested.toSamplingRateWithoutAveraging();
    log().debug(std::string(P) + ": inferred sampling rate without averaging to be " + target.toString() +
                " based on active index " + std::to_string(activeIndex) + ".");
  } else {
    log().debug(std::string(P) + ": sampling rate without averaging already provided by UI: " + target.toString());
  }
  ConnectedDeviceList toUpdate;
  std::vector<std::string> ips;
  for (const auto& device : devices)
    if (device->properties().sampleRateInHz != target.value()) {
      toUpdate.push_back(device);
      ips.push_back(device->ip());
    }
  log().debug(std::string(P) + ": devices needing sampling-rate update: " + joinedFactors(ips));
  int failures = 0;
  for (const auto& device : toUpdate) {
    log().debug(std::string(P) + ": setting sampling rate to " + target.toString() + " without averaging for device " +
                device->ip());
    auto setting = device->setSampleRateInHz(target.value());
    // A failure is counted but doesn't end the loop, so the remaining devices still get their
    // command.
    if ((co_await std::move(setting)).isFailure()) ++failures;
  }
  // One failed device is enough to keep the previous rate in the state and to leave the callback
  // uncalled.
  if (failures > 0) {
    log().error(std::string(P) + ": failed to set sampling rate to " + target.toString() + " without averaging for " +
                std::to_string(failures) + " device(s)");
    emitUnchanged();
    co_return;
  }
  log().debug(std::string(P) + ": successfully set sampling rate to " + target.toString() +
              " without averaging for all devices");
  emitApplied(target);
}

QCoro::Task<> SamplingRateCubit::handleAtLeastOneDeviceNeedsAveraging(ConnectedDeviceList devices, int factor,
                                                                      int factorIndex) {
  log().debug("samplingratecubit: not all devices are able to use sampling rate without averaging, so configuring "
              "every device according to its firmware capabilities.");
  log().debug(std::string(P) + ": averaging value already provided by UI: " + std::to_string(factor));
  // The factor turns into the common target in hertz that both groups of devices aim for: 5 means
  // 400 Hz.
  const int targetHz = EffectiveSamplingRate::averagingValue(factor).toSamplingRateWithoutAveraging().value();

  ConnectedDeviceList direct;
  std::vector<std::string> directIps;
  // A device that needs a factor, with the first factor to try. Later tries are calculated from
  // the rate the device reports.
  struct Legacy {
    std::shared_ptr<ConnectedTesmarDevice> device;
    int firstFactor;
  };
  std::vector<Legacy> legacy;
  std::vector<std::string> legacyEntries;
  // Sorts the devices before any command is sent, so both lists and the first factors rest on the
  // properties held at this point.
  for (const auto& device : devices) {
    const auto& p = device->properties();
    if (supportsRateInHz(*device)) {
      if (p.sampleRateInHz != targetHz) {
        direct.push_back(device);
        directIps.push_back(device->ip());
      }
      continue;
    }
    // The first factor is fitted to the device and may lie outside the table. A device at factor
    // 20 that reports 110 Hz starts with 22 for a target of 100 Hz.
    const int first = averagingFactorForTargetRate(p.averagingFactor, factor, targetHz,
                                                   p.samplingRateInfo.effectiveSamplingRate,
                                                   p.samplingRateInfo.nativeFrameRate);
    legacy.push_back({device, first});
    legacyEntries.push_back(device->ip() + ":" + std::to_string(first));
  }
  log().debug(std::string(P) + ": devices needing direct sampling-rate update: " + joinedFactors(directIps));
  log().debug(std::string(P) + ": legacy devices needing averaging update: " + joinedFactors(legacyEntries));

  int failures = 0;
  for (const auto& device : direct) {
    log().debug(std::string(P) + ": setting sampling rate to " + std::to_string(targetHz) +
                " without averaging for device " + device->ip());
    auto setting = device->setSampleRateInHz(targetHz);
    if ((co_await std::move(setting)).isFailure()) ++failures;
  }
  // Sets a factor, reads the resulting rate and corrects the factor if needed. With a target of
  // 100 Hz, factor 20 and 110 Hz observed, the error is 10 %, so the next pass sets 20 x 110 / 100
  // = 22. Only a failed command counts as a failure; a rate still outside the tolerance after the
  // last pass does not.
  for (const auto& [device, first] : legacy) {
    int next = first;
    const double native = device->properties().samplingRateInfo.nativeFrameRate;
    const bool correctable = isPositiveRate(native);
    for (int attempt = 0; attempt < kAttemptsPerDevice; ++attempt) {
      // A device that already has the factor is spared the command, but its observed rate is still
      // checked below.
      if (device->properties().averagingFactor != next) {
        log().debug(std::string(P) + ": setting averaging value to " + std::to_string(next) + " for device " +
                    device->ip() + " (target: " + std::to_string(targetHz) + " Hz, native: " + number(native) + " Hz)");
        auto setting = device->setAveragingFactor(next);
        if ((co_await std::move(setting)).isFailure()) {
          ++failures;
          // Leaves the passes for this device only, so a device is counted once at most and the
          // next one still gets its turn.
          break;
        }
      }
      // Without a usable native rate the factor is the requested one, and it is kept without
      // correction.
      if (!correctable) break;
      // Read again on each pass, after the command has completed, because the earlier value
      // belongs to the previous factor.
      const double observed = device->properties().samplingRateInfo.effectiveSamplingRate;
      if (!isPositiveRate(observed)) break;
      // The tolerance is relative to the target: at 200 Hz anything from 190 to 210 Hz is
      // accepted.
      if (std::abs(observed - targetHz) / targetHz <= kTolerance) break;
      const int corrected = averagingFactorFromObservedRate(next, targetHz, observed);
      // Rounding can lead back to the same factor, and another pass would change nothing. Factor 5
      // with 370 Hz observed and a target of 400 Hz gives 4.625, so 5 again.
      if (corrected == next) break;
      next = corrected;
    }
  }
  if (failures > 0) {
    log().error(std::string(P) + ": failed to configure sampling rate on " + std::to_string(failures) + " device(s)");
    emitUnchanged();
    co_return;
  }
  log().debug(std::string(P) + ": successfully configured target sampling rate " + std::to_string(targetHz) + " Hz");
  // The state takes the table's factor, not the fitted factors of single devices, so it can be
  // found in the table again. The index comes from activeIndexFor, which never gives -1, so the
  // access stays within the table.
  emitApplied(EffectiveSamplingRate::averagingValue(kAveragingValues[static_cast<std::size_t>(factorIndex)]));
}

// ---- SamplingRateConfigWriter ----------------------------------------------------------------

QCoro::Task<Result<std::string>> SamplingRateConfigWriter::store(EffectiveSamplingRate rate) {
  // The queued job uses this object's members, so the writer has to live until its write has
  // finished.
  auto keepAlive = shared_from_this();
  const auto measurement = rate.toAppConfig();
  const auto current = _config->current().value_or(AppConfig::appConfigDefaults());
  // A rate that is already in effect causes no file write and counts as a success.
  if (current.measurement == measurement) co_return Success<>::empty();
  const auto updated = current.withMeasurement(measurement);
  // The holder takes the new values before the write is queued, so a store() that follows compares
  // with them and not with the file.
  _config->setCurrent(updated);
  // The worker writes what is held now, whatever changes while it waits its turn.
  auto job = [this, updated, extras = _config->fileExtras()]() -> QCoro::Task<Result<std::string>> {
    // Copied on the event loop, so the worker works on its own path and doesn't touch the member.
    auto path = _path;
    co_return co_await runInWorker("sampling rate config", [updated, extras, path](const CancellationToken&) {
      return writeAppConfigToFilePath(updated, path, extras);
    });
  };
  auto queued = _writes.add<Result<std::string>>(job);
  auto written = co_await std::move(queued);
  // An empty result means that the queue gave the job up; an error from the write itself comes
  // back through the value below.
  if (!written) co_return Failure(std::string("the configuration write was cancelled"));
  co_return *written;
}

}  // namespace quantorium
