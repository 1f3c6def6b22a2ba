/*
 * Sends the selected rate to the connected devices whenever their connection state changes.
 * onDevices() runs the checks and starts run(), which awaits setSamplingRate() while _applying is
 * up; a state that arrives in that time is noted in _again. When the pass ends, run() hands the
 * current state back to onDevices(), so the repeat goes through the same checks. The rates read
 * from the devices go to the log and have no say in what is sent.
 */
#include "device_config/sampling_rate_mediator.h"

#include <algorithm>

#include "foundation/detached_task.h"
#include "foundation/named_loggers.h"

namespace quantorium {

namespace {

constexpr const char* kSamplingRateLog = "Samplingrate mediator";

// onDevices() asks this with any_of, so one measuring or warming device holds back the pass for
// all of them.
bool blocksApplication(const ConnectedTesmarDevice& device) {
  switch (device.properties().systemStatus.measurementStatus) {
    case TesmarMeasurementStatus::inProgress:
    case TesmarMeasurementStatus::obmInProgress:
    case TesmarMeasurementStatus::warmingUp:
      return true;
    case TesmarMeasurementStatus::ready:
    case TesmarMeasurementStatus::zeroInProgress:
      return false;
  }
  return false;
}

std::string listText(const std::vector<EffectiveSamplingRate>& rates) {
  std::string text = "[";
  for (std::size_t i = 0; i < rates.size(); ++i) text += (i ? ", " : "") + rates[i].toString();
  return text + "]";
}

}  // namespace

std::vector<EffectiveSamplingRate> readEffectiveSamplingRatesFromDevices(const ConnectedDeviceList& devices) {
  std::vector<EffectiveSamplingRate> rates;
  for (const auto& device : devices) {
    const auto& properties = device->properties();
    if (properties.firmwareVersion >= VersionNumber(3, 0, 0, 0)) {
      zelvoLog()->debug(std::string(kSamplingRateLog) + ": device " + device->id() +
                        " supports sampling-rate feature, reading samplingRateInHz=" +
                        std::to_string(properties.sampleRateInHz));
      rates.push_back(EffectiveSamplingRate::withoutAveraging(properties.sampleRateInHz));
    } else {
      zelvoLog()->debug(std::string(kSamplingRateLog) + ": device " + device->id() +
                        " requires averaging, reading averagingFactor=" + std::to_string(properties.averagingFactor));
      rates.push_back(EffectiveSamplingRate::averagingValue(properties.averagingFactor));
    }
  }
  return rates;
}

std::shared_ptr<SamplingRateMediator> SamplingRateMediator::create(Links links) {
  auto mediator = std::shared_ptr<SamplingRateMediator>(new SamplingRateMediator(std::move(links)));
  // A shared pointer in the listener would form a cycle through the mediator's own _subscription,
  // and the mediator would never be destroyed.
  std::weak_ptr<SamplingRateMediator> weak = mediator;
  mediator->_subscription = mediator->_links.devices->stream().listen([weak](const DeviceConnectionState& state) {
    if (auto self = weak.lock()) self->onDevices(state);
  });
  return mediator;
}

void SamplingRateMediator::close() {
  // Ending the subscription does not stop a pass in progress; the flag keeps that pass from
  // starting another one at its end.
  _closed = true;
  _subscription = {};
}

void SamplingRateMediator::onDevices(const DeviceConnectionState& state) {
  if (_closed) return;
  if (_links.isMeasurementRunning && _links.isMeasurementRunning()) return;
  auto devices = state.connectedDevices();
  // Null entries go first, because blocksApplication() gets each device dereferenced.
  devices.erase(std::remove(devices.begin(), devices.end(), nullptr), devices.end());
  if (std::any_of(devices.begin(), devices.end(), [](const auto& device) { return blocksApplication(*device); })) return;
  if (devices.empty()) {
    zelvoLog()->debug("Samplingrate mediator: no connected devices, skipping sampling rate sync");
    return;
  }
  // Tested after the other checks, so a state they turn away does not ask for a repeat.
  if (_applying) {
    // The cubit would drop this request: it runs once the current one is done.
    _again = true;
    return;
  }
  runDetached(run(std::move(devices)));
}

QCoro::Task<> SamplingRateMediator::run(ConnectedDeviceList devices) {
  auto self = shared_from_this();
  // A QCoro task starts running when it is called, so the flag is up before onDevices() returns
  // and the next state cannot start a second pass beside this one.
  _applying = true;
  const auto selected = _links.rates->state().rate;
  const auto deviceValues = readEffectiveSamplingRatesFromDevices(devices);
  zelvoLog()->debug(std::string(kSamplingRateLog) + ": device connection state changed, evaluating sync. deviceCount=" +
                    std::to_string(devices.size()) + ", stateValue=" + selected.toString() +
                    ", deviceValues=" + listText(deviceValues));
  zelvoLog()->debug(std::string(kSamplingRateLog) + ": inferred next effective sampling rate: " + selected.toString());
  const int activeIndex = selected.activeIndex();
  zelvoLog()->debug(std::string(kSamplingRateLog) + ": applying effective sampling rate with activeIndex=" +
                    std::to_string(activeIndex));
  if (activeIndex < 0) {
    zelvoLog()->warning(std::string(kSamplingRateLog) + ": " + selected.toString() + " is in no rate table; nothing sent");
  } else {
    ++_passes;
    co_await _links.rates->setSamplingRate(activeIndex, devices, selected);
    zelvoLog()->debug("Samplingrate mediator: sampling rate sync finished");
  }
  // Lowered before onDevices() is called below, which would otherwise just set _again once more
  // and send nothing. Three states during one pass still give a single repeat.
  _applying = false;
  if (_again && !_closed) {
    _again = false;
    // The latest state decides again, with the checks of a new state.
    onDevices(_links.devices->state());
  }
}

}  // namespace quantorium
