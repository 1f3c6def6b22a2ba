#include "link/device/connected_tesmar_device.h"

#include <nlohmann/json.hpp>

#include "foundation/named_loggers.h"

namespace quantorium {

ConnectedTesmarDevice::ConnectedTesmarDevice(std::shared_ptr<TesmarWifiDevice> device,
                                             ConnectedDeviceProperties properties)
    : TesmarDeviceDecorator(device), _wifiDevice(std::move(device)), _properties(std::move(properties)) {}

ConnectedTesmarDevice::ConnectedTesmarDevice(std::shared_ptr<TesmarDevice> device, ConnectedDeviceProperties properties)
    : TesmarDeviceDecorator(device),
      _wifiDevice(std::dynamic_pointer_cast<TesmarWifiDevice>(device)),
      _properties(std::move(properties)) {}

nlohmann::ordered_json ConnectedTesmarDevice::toJson() const {
  nlohmann::ordered_json json;
  // The device's own ordered form; TesmarDeviceConverter would give the same keys unordered.
  json["device"] = _wifiDevice ? _wifiDevice->toOrderedJson()
                              : nlohmann::ordered_json::parse(TesmarDeviceConverter::toJson(*decorated()).dump());
  json["properties"] = _properties.toJson();
  return json;
}

Result<std::string, std::shared_ptr<ConnectedTesmarDevice>> ConnectedTesmarDevice::fromJson(const nlohmann::json& json,
                                                                                            TesmarWifiDevice::Links links) {
  return bailOnFail([&]() -> Result<std::string, std::shared_ptr<ConnectedTesmarDevice>> {
    if (!json.is_object() || !json.contains("device") || !json.contains("properties")) {
      return Failure(std::string("ConnectedTesmarDevice needs \"device\" and \"properties\""));
    }
    auto device = ~TesmarWifiDevice::fromJson(json.at("device"), links);
    auto properties = ~ConnectedDeviceProperties::fromJson(json.at("properties"));
    return Success(std::make_shared<ConnectedTesmarDevice>(std::move(device), std::move(properties)));
  });
}

std::string ConnectedTesmarDevice::deviceInfo() const {
  return "\"" + _properties.name + "\" " + decorated()->ip() + ":" + std::to_string(decorated()->commandPort()) + " ";
}

std::string ConnectedTesmarDevice::toString() const {
  return "ConnectedTesmarDevice(name: " + _properties.name + ", properties: " + _properties.toString() + ")";
}

Logger& ConnectedTesmarDevice::log() {
  if (!_log) {
    _log = std::make_unique<PrefixLogger>([this] { return "ConnectedTesmarDevice(" + deviceInfo() + ") - "; },
                                          tesmarCommunicationLog());
  }
  return *_log;
}

void ConnectedTesmarDevice::replace(ConnectedDeviceProperties properties) {
  _properties = std::move(properties);
  _changes.add(PropertiesChanged{});
}

void ConnectedTesmarDevice::setProperties(ConnectedDeviceProperties properties) { replace(std::move(properties)); }

template <class T>
DeviceTask<T> ConnectedTesmarDevice::_setValues(DeviceTask<T> operation, Update update) {
  auto self = shared_from_this();
  auto result = co_await std::move(operation);
  // Built from the properties of this moment, so overlapping updates of other fields stay.
  if (result.isSuccess()) replace(update(_properties));
  co_return result;
}

DeviceTask<> ConnectedTesmarDevice::setName(std::string name) {
  return _setValues(decorated()->setName(name), [name](const auto& p) { return p.withName(name); });
}

DeviceTask<> ConnectedTesmarDevice::setMask(std::vector<bool> mask) {
  return _setValues(decorated()->setMask(mask), [mask](const auto& p) { return p.withMask(mask); });
}

DeviceTask<> ConnectedTesmarDevice::setAmplificationLevel(int level) {
  return _setValues(decorated()->setAmplificationLevel(level), [this, level](const auto& p) {
    log().debug("Resetting zeroing on amplification level change");
    return p.withAmplificationLevel(level).withZeroingState(ZeroingState::unZeroed);
  });
}

DeviceTask<> ConnectedTesmarDevice::setGainAndOffset(double gain, double offset) {
  return _setValues(decorated()->setGainAndOffset(gain, offset), [this](const auto& p) {
    log().debug("Resetting zeroing on gain and offset change");
    return p.withZeroingState(ZeroingState::unZeroed);
  });
}

DeviceTask<TesmarSystemStatus> ConnectedTesmarDevice::systemStatus() {
  auto self = shared_from_this();
  auto asking = decorated()->systemStatus();
  auto result = co_await std::move(asking);
  if (result.isSuccess()) replace(_properties.withSystemStatus(result.value()));
  co_return result;
}

DeviceTask<SamplingRateInfo> ConnectedTesmarDevice::samplingRateInfo() {
  auto self = shared_from_this();
  auto asking = decorated()->samplingRateInfo();
  auto result = co_await std::move(asking);
  if (result.isSuccess()) replace(_properties.withSamplingRateInfo(result.value()));
  co_return result;
}

DeviceTask<int> ConnectedTesmarDevice::getSampleRateInHz() {
  auto self = shared_from_this();
  auto asking = decorated()->getSampleRateInHz();
  auto result = co_await std::move(asking);
  if (result.isSuccess()) replace(_properties.withSampleRateInHz(result.value()));
  co_return result;
}

DeviceTask<> ConnectedTesmarDevice::setSampleRateInHz(int rateInHz) {
  // A fixed rate is the rate frames come at from now on: what the device reported at connect no
  // longer holds (0 hands the rate back to averaging, which refreshes the rate itself).
  return _setValues(decorated()->setSampleRateInHz(rateInHz), [rateInHz](const auto& p) {
    if (rateInHz <= 0) return p.withSampleRateInHz(rateInHz);
    auto info = p.samplingRateInfo;
    info.effectiveSamplingRate = rateInHz;
    return p.withSampleRateInHz(rateInHz).withSamplingRateInfo(info);
  });
}

DeviceTask<> ConnectedTesmarDevice::setAveragingFactor(int factor) {
  auto self = shared_from_this();
  // Averaging and sampling without averaging exclude each other: switch the latter off first.
  auto reading = getSampleRateInHz();
  auto rate = co_await std::move(reading);
  if (rate.isSuccess()) {
    if (rate.value() != 0) {
      auto clearing = setSampleRateInHz(0);
      auto cleared = co_await std::move(clearing);
      if (cleared.isFailure()) co_return cleared;
    }
  } else if (isFirmwareFeatureSupportedFor(FirmwareVersionFeatures::setSamplingRate, _properties.firmwareVersion)) {
    co_return rate.mapSuccess([](const int&) {});
  }
  auto setting = _setValues(decorated()->setAveragingFactor(factor),
                            [factor](const auto& p) { return p.withAveragingFactor(factor); });
  auto result = co_await std::move(setting);
  if (result.isSuccess()) {
    log().debug("Updating sampling rate info after averaging change");
    auto refreshing = samplingRateInfo();
    auto info = co_await std::move(refreshing);
    if (info.isFailure()) {
      log().error("Failed to update sampling rate info after successful averaging factor change: " + info.toString());
    }
  }
  co_return result;
}

DeviceTask<TesmarWifiPower> ConnectedTesmarDevice::getWifiTxPower() {
  auto self = shared_from_this();
  auto asking = decorated()->getWifiTxPower();
  auto result = co_await std::move(asking);
  if (result.isSuccess()) _properties = _properties.withWifiPower(result.value());  // no change event
  co_return result;
}

DeviceTask<> ConnectedTesmarDevice::setWifiTxPower(SetTesmarWifiPower power) {
  auto self = shared_from_this();
  auto setting = decorated()->setWifiTxPower(power);
  auto result = co_await std::move(setting);
  if (result.isSuccess()) {
    _properties = _properties.withWifiPower(
        TesmarWifiPower{power.currentPowerInQdbm, power.normalPowerInQdbm, power.measurementPowerInQdbm});
  }
  co_return result;
}

DeviceTask<Stream<TesmarFrame>> ConnectedTesmarDevice::startMeasurement(std::optional<std::string> obmFilename) {
  return _setValues(decorated()->startMeasurement(std::move(obmFilename)), [](const auto& p) {
    return p.withSystemStatus(p.systemStatus.withMeasurementStatus(TesmarMeasurementStatus::inProgress));
  });
}

DeviceTask<> ConnectedTesmarDevice::stopMeasurement() {
  return _setValues(decorated()->stopMeasurement(), [](const auto& p) {
    return p.withSystemStatus(p.systemStatus.withMeasurementStatus(TesmarMeasurementStatus::ready));
  });
}

DeviceTask<> ConnectedTesmarDevice::zero() {
  auto self = shared_from_this();
  if (_properties.zeroingState == ZeroingState::zeroing) {
    tesmarCommunicationLog()->debug("Device is already zeroing, ignoring additional zero command");
    co_return Success<>::empty();
  }
  replace(_properties.withZeroingState(ZeroingState::zeroing));
  auto zeroing = _setValues(decorated()->zero(), [](const auto& p) { return p.withZeroingState(ZeroingState::zeroed); });
  auto result = co_await std::move(zeroing);
  // No event for the fall-back: listeners see it with the next change.
  if (result.isFailure()) _properties = _properties.withZeroingState(ZeroingState::unZeroed);
  co_return result;
}

DeviceTask<> ConnectedTesmarDevice::restart() {
  if (!shutdownSupported()) co_return Failure(SensorControllerUnsupportedFailure());
  auto forwarding = decorated()->restart();
  co_return co_await std::move(forwarding);
}

DeviceTask<> ConnectedTesmarDevice::restartIntoBootMode() {
  if (!shutdownSupported()) {
    log().warning("Restarting into boot mode is not supported on firmware version " + _properties.firmwareVersion.toString());
    co_return Failure(SensorControllerUnsupportedFailure());
  }
  auto forwarding = decorated()->restartIntoBootMode();
  co_return co_await std::move(forwarding);
}

DeviceTask<> ConnectedTesmarDevice::powerOff() {
  if (!shutdownSupported()) {
    log().warning("Powering off is not supported on firmware version " + _properties.firmwareVersion.toString());
    co_return Failure(SensorControllerUnsupportedFailure());
  }
  auto forwarding = decorated()->powerOff();
  co_return co_await std::move(forwarding);
}

}  // namespace quantorium
