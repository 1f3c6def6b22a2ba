// The operations of a connected (and measuring) Wi-Fi device: each one command, or a short fixed
// series, through the connection's dispatcher, with its firmware and state checks.

#include <cmath>

#include "foundation/named_loggers.h"
#include "link/protocol/status_commands.h"
#include "link/device/tesmar_wifi_device.h"

namespace quantorium {

namespace {

// Builds a command whose constructor checks its argument; the check's message goes to `problem`.
template <class Command, class Argument>
std::optional<Command> checkedCommand(Argument&& argument, std::string& problem) {
  try {
    return Command(std::forward<Argument>(argument));
  } catch (const std::exception& e) {
    problem = e.what();
    return std::nullopt;
  }
}

template <class T>
Result<SensorControllerFailure> withoutValue(const Result<SensorControllerFailure, T>& result) {
  return result.mapSuccess([](const T&) {});
}

}  // namespace

InternalTesmarDeviceStateConnected::InternalTesmarDeviceStateConnected(std::weak_ptr<TesmarWifiDevice> device,
                                                                       std::shared_ptr<InternalTesmarSharedState> shared,
                                                                       std::shared_ptr<TesmarConnection> connection)
    : InternalTesmarDeviceState(std::move(device), std::move(shared)), _connection(std::move(connection)) {
  if (!_connection->stateClosedSubscription.isActive() && _connection->dispatcher) {
    std::weak_ptr<TesmarConnection> weak = _connection;
    _connection->stateClosedSubscription = _connection->dispatcher->disposedStream().listen([weak](const DispatcherDisposed&) {
      if (auto connection = weak.lock()) connection->stopHeartbeat();
    });
  }
}

#define QUANTORIUM_SEND(command)                  \
  auto self = shared_from_this();                 \
  auto dispatcher = _connection->dispatcher;      \
  auto exchange = dispatcher->sendCommand(command); \
  auto reply = co_await std::move(exchange);

DeviceTask<ConnectCommandSuccess> InternalTesmarDeviceStateConnected::connect() {
  co_return Success(ConnectCommandSuccess::alreadyConnected);
}

DeviceTask<std::string> InternalTesmarDeviceStateConnected::getName() {
  QUANTORIUM_SEND(Commands::deviceInfoCommands().getDeviceName)
  co_return reply;
}

DeviceTask<> InternalTesmarDeviceStateConnected::setName(std::string name) {
  QUANTORIUM_SEND(Commands::deviceInfoCommands().setDeviceName(name))
  co_return withoutValue(reply);
}

DeviceTask<std::string> InternalTesmarDeviceStateConnected::getDeviceId() {
  QUANTORIUM_SEND(Commands::deviceInfoCommands().getDeviceId)
  co_return reply;
}

DeviceTask<std::string> InternalTesmarDeviceStateConnected::getPlugId() {
  QUANTORIUM_SEND(Commands::deviceInfoCommands().getPlugId)
  co_return reply;
}

DeviceTask<VersionNumber> InternalTesmarDeviceStateConnected::getFirmwareVersion() {
  QUANTORIUM_SEND(Commands::deviceInfoCommands().getDeviceFirmwareVersion())
  co_return reply;
}

DeviceTask<VersionNumber> InternalTesmarDeviceStateConnected::getHardwareVersion() {
  QUANTORIUM_SEND(Commands::deviceInfoCommands().getDeviceHardwareVersion())
  co_return reply;
}

DeviceTask<std::string> InternalTesmarDeviceStateConnected::getMacAddress() {
  QUANTORIUM_SEND(Commands::wifiCommunicationCommands().getMacAddress)
  co_return reply;
}

// The battery read of a connection; a success also goes into its battery stream.
static DeviceTask<Battery> readBattery(std::shared_ptr<TesmarConnection> connection) {
  auto dispatcher = connection->dispatcher;
  auto exchange = dispatcher->sendCommand(Commands::systemStatusCommands().getBatteryStatus);
  auto reply = co_await std::move(exchange);
  if (reply.isSuccess()) connection->battery.add(reply.value());
  co_return reply;
}

DeviceTask<Battery> InternalTesmarDeviceStateConnected::battery() {
  auto self = shared_from_this();
  auto reading = readBattery(_connection);
  co_return co_await std::move(reading);
}

DeviceTask<TesmarSystemStatus> InternalTesmarDeviceStateConnected::systemStatus() {
  QUANTORIUM_SEND(Commands::systemStatusCommands().getSystemStatus)
  co_return reply;
}

DeviceTask<SamplingRateInfo> InternalTesmarDeviceStateConnected::samplingRateInfo() {
  QUANTORIUM_SEND(Commands::settingsCommands().getSamplingRateInfo)
  co_return reply;
}

DeviceTask<int> InternalTesmarDeviceStateConnected::getSampleRateInHz() {
  if (!_connection->supports(FirmwareVersionFeatures::setSamplingRate)) {
    co_return Failure(NotSupportedFailure("Firmware version does not support sampling rate commands"));
  }
  QUANTORIUM_SEND(Commands::settingsCommands().getSamplingRate)
  // Millihertz to whole hertz, a half away from zero.
  co_return reply.mapSuccess([](const std::uint32_t& milliHz) { return static_cast<int>(std::lround(milliHz / 1000.0)); });
}

DeviceTask<> InternalTesmarDeviceStateConnected::setSampleRateInHz(int rateInHz) {
  if (!_connection->supports(FirmwareVersionFeatures::setSamplingRate)) {
    co_return Failure(NotSupportedFailure("Firmware version does not support sampling rate commands"));
  }
  QUANTORIUM_SEND(SetSamplingRateCommand(rateInHz))
  co_return withoutValue(reply);
}

DeviceTask<TesmarMeasurementSettings> InternalTesmarDeviceStateConnected::measurementSettings() {
  QUANTORIUM_SEND(Commands::settingsCommands().getMeasurementSettings)
  co_return reply;
}

DeviceTask<> InternalTesmarDeviceStateConnected::setMeasurementSettings(TesmarMeasurementSettings settings) {
  QUANTORIUM_SEND(SetMeasurementSettingsCommand(settings))
  co_return withoutValue(reply);
}

DeviceTask<std::vector<bool>> InternalTesmarDeviceStateConnected::mask() {
  QUANTORIUM_SEND(Commands::settingsCommands().getMatrixMask)
  co_return reply;
}

DeviceTask<> InternalTesmarDeviceStateConnected::setMask(std::vector<bool> mask) {
  std::string problem;
  auto command = checkedCommand<SetMatrixMaskCommand>(std::move(mask), problem);
  if (!command) co_return Failure(WifiSensorControllerFailure("Invalid matrix mask", FailureCause::of(problem)));
  QUANTORIUM_SEND(*command)
  co_return withoutValue(reply);
}

DeviceTask<int> InternalTesmarDeviceStateConnected::amplificationLevel() {
  QUANTORIUM_SEND(Commands::settingsCommands().getReceiverSignalAmplification)
  co_return reply.mapSuccess([](const std::uint16_t& v) { return static_cast<int>(v); });
}

DeviceTask<> InternalTesmarDeviceStateConnected::setAmplificationLevel(int level) {
  QUANTORIUM_SEND(SetReceiverSignalAmplificationCommand(level))
  co_return withoutValue(reply);
}

DeviceTask<int> InternalTesmarDeviceStateConnected::averagingFactor() {
  QUANTORIUM_SEND(Commands::settingsCommands().getAveragingSampling)
  co_return reply.mapSuccess([](const std::uint16_t& v) { return static_cast<int>(v); });
}

DeviceTask<> InternalTesmarDeviceStateConnected::setAveragingFactor(int factor) {
  QUANTORIUM_SEND(SetAveragingSamplingCommand(factor))
  co_return withoutValue(reply);
}

DeviceTask<> InternalTesmarDeviceStateConnected::setGainAndOffset(double gain, double offset) {
  QUANTORIUM_SEND(SetGainAndOffsetCommand(gain, offset))
  co_return withoutValue(reply);
}

DeviceTask<std::optional<ConfigFileNameResponse>> InternalTesmarDeviceStateConnected::getConfigFileName() {
  QUANTORIUM_SEND(Commands::settingsCommands().getConfigFileName)
  if (reply.isFailure()) co_return Failure();
  if (reply.value().name == GetConfigFileNameCommand::kNoConfigFile) {
    co_return Success(std::optional<ConfigFileNameResponse>());
  }
  co_return Success(std::optional<ConfigFileNameResponse>(reply.value()));
}

DeviceTask<> InternalTesmarDeviceStateConnected::setConfigFileName(std::string fileName) {
  if (!_connection->supports(FirmwareVersionFeatures::setConfigFileNameForObmMeasurementsCommand)) {
    co_return Failure(NotSupportedFailure("Firmware version doesnt support this command"));
  }
  QUANTORIUM_SEND(SetConfigFileNameCommand(fileName))
  if (reply.isSuccess()) co_return Success<>::empty();
  const auto failure = reply.failure();
  const CommandResponseError* refusal = failure && failure->error() ? failure->error()->as<CommandResponseError>() : nullptr;
  if (refusal && refusal->response) {
    if (auto dev = device()) dev->log().debug("Set config file response: " + quantorium::toString(*refusal->response));
    if (*refusal->response == SetCommandResponses::noSuchFileOrDirectory) co_return Failure();
    // Any other refusal is a failure too: the device did not take the name.
    co_return Failure(*failure);
  }
  co_return Failure();
}

DeviceTask<TesmarWifiPower> InternalTesmarDeviceStateConnected::getWifiTxPower() {
  if (!_connection->supports(FirmwareVersionFeatures::setWifiPower)) {
    co_return Failure(NotSupportedFailure("Firmware version does not support getting wifi tx power"));
  }
  QUANTORIUM_SEND(Commands::wifiCommunicationCommands().getWifiTxPower)
  co_return reply;
}

DeviceTask<> InternalTesmarDeviceStateConnected::setWifiTxPower(SetTesmarWifiPower power) {
  if (!_connection->supports(FirmwareVersionFeatures::setWifiPower)) {
    co_return Failure(NotSupportedFailure("Firmware version does not support setting wifi tx power"));
  }
  std::string problem;
  auto command = checkedCommand<SetWifiTxPowerCommand>(std::move(power), problem);
  if (!command) co_return Failure(WifiSensorControllerFailure("Invalid wifi tx power", FailureCause::of(problem)));
  QUANTORIUM_SEND(*command)
  co_return withoutValue(reply);
}

DeviceTask<DeviceTimeReading> InternalTesmarDeviceStateConnected::_datetime() {
  auto self = shared_from_this();
  auto dispatcher = _connection->dispatcher;
  auto exchange = dispatcher->sendUdpCommand(Commands::systemStatusCommands().getDateTime);
  auto reply = co_await std::move(exchange);
  co_return reply.mapSuccess([](const UdpReply<SystemTime>& r) { return DeviceTimeReading{r.value, r.receivedAt}; });
}

DeviceTask<DateTime> InternalTesmarDeviceStateConnected::datetime() {
  auto reading = _datetime();
  auto reply = co_await std::move(reading);
  co_return reply.mapSuccess([](const DeviceTimeReading& r) { return DateTime::fromSystemTime(r.deviceTime, false); });
}

DeviceTask<> InternalTesmarDeviceStateConnected::setDatetime(DateTime dateTime) {
  auto self = shared_from_this();
  auto dispatcher = _connection->dispatcher;
  auto exchange = dispatcher->sendUdpCommand(Commands::systemStatusCommands().setDateTime(dateTime.toSystemTime()));
  auto reply = co_await std::move(exchange);
  co_return withoutValue(reply);
}

DeviceTask<TimeSync> InternalTesmarDeviceStateConnected::setTimeSync() {
  auto self = std::static_pointer_cast<InternalTesmarDeviceStateConnected>(shared_from_this());
  auto dev = device();
  if (!dev) co_return Failure();
  Clock& clock = dev->clock();
  TimeSyncImpl sync(
      [self]() { return self->_datetime(); },
      [self]() -> QCoro::Task<void> {
        auto asking = self->getName();
        auto ignored = co_await std::move(asking);
        (void)ignored;
      },
      [self, &clock]() -> QCoro::Task<void> {
        auto setting = self->setDatetime(DateTime::fromSystemTime(clock.now(), false));
        auto ignored = co_await std::move(setting);
        (void)ignored;
      },
      [self, &clock](Duration offset) -> QCoro::Task<void> {
        const DateTime adjusted = DateTime::fromSystemTime(clock.now() - offset, false);
        auto setting = self->setDatetime(adjusted);
        auto ignored = co_await std::move(setting);
        (void)ignored;
        if (auto d = self->device()) {
          d->log().debug("Final Adjustment:\n  Adjusted time to set: " + adjusted.toString() +
                         "\n  Offset Correction: " + std::to_string(offset.count()));
        }
      },
      clock);
  auto running = sync.invoke();
  auto result = co_await std::move(running);
  if (result.isFailure()) co_return Failure();
  dev->log().debug(sync.analyzeResults("Prev: "));
  co_return Success(TimeSync(sync.record()));
}

DeviceTask<TimeSync> InternalTesmarDeviceStateConnected::getTimeSync() {
  auto self = std::static_pointer_cast<InternalTesmarDeviceStateConnected>(shared_from_this());
  auto dev = device();
  if (!dev) co_return Failure();
  TimeSyncImpl sync(
      [self]() { return self->_datetime(); },
      [self]() -> QCoro::Task<void> {
        auto asking = self->getName();
        auto ignored = co_await std::move(asking);
        (void)ignored;
      },
      {}, {}, dev->clock());
  auto running = sync.invoke();
  auto result = co_await std::move(running);
  if (result.isFailure()) co_return Failure();
  dev->log().debug(sync.analyzeResults("Curr: "));
  co_return Success(TimeSync(sync.record()));
}

DeviceTask<> InternalTesmarDeviceStateConnected::zero() {
  QUANTORIUM_SEND(Commands::actionCommands().setZero())
  co_return withoutValue(reply);
}

DeviceTask<> InternalTesmarDeviceStateConnected::startHeartbeat() {
  auto self = shared_from_this();
  auto dev = device();
  if (!dev) co_return Failure();
  if (_connection->heartBeat) {
    dev->log().warning("Heartbeat already started, not starting again");
    co_return Success<>::empty();
  }
  std::weak_ptr<TesmarWifiDevice> weakDevice = _device;
  std::weak_ptr<TesmarConnection> weakConnection = _connection;
  // The probe is the battery read of this connection, so it works the same in Connected and
  // Measuring. While the device measures, one failed read whose connection is still open is asked
  // once more before the link counts as lost: ending a measuring connection closes the data
  // socket and drops the device's frames.
  HeartBeat::Probe probe = [weakDevice, weakConnection]() -> QCoro::Task<Result<SensorControllerFailure, Battery>> {
    auto connection = weakConnection.lock();
    if (!connection) co_return Failure();
    auto first = readBattery(connection);
    auto result = co_await std::move(first);
    if (result.isSuccess()) co_return result;
    auto dev = weakDevice.lock();
    const bool measuring = dev && dynamic_cast<InternalTesmarDeviceStateMeasuring*>(dev->internalState().get());
    if (!measuring || connection->dispatcher->isDisposed()) co_return result;
    dev->log().warning("Heartbeat probe failed while measuring, asking once more: " + result.toString());
    auto second = readBattery(connection);
    co_return co_await std::move(second);
  };
  _connection->heartBeat = HeartBeat::create(_connection->dispatcher, dev->ip(), std::move(probe), dev->clock());
  _connection->heartBeat->start();
  std::weak_ptr<TesmarConnection> weak = _connection;
  _connection->healthFeed = _connection->heartBeat->connectionHealthStream().listen([weak](const ConnectionHealth& health) {
    if (auto connection = weak.lock()) connection->health.add(health);
  });
  co_return Success<>::empty();
}

DeviceTask<> InternalTesmarDeviceStateConnected::stopHeartbeat() {
  _connection->stopHeartbeat();
  co_return Success<>::empty();
}

void InternalTesmarDeviceStateConnected::closeDebugSocket() {
  _connection->logSubscription.cancel();
  _shared->closeLogSocket();
}

void InternalTesmarDeviceStateConnected::_resetMeasurement() {
  _shared->closeDataSocketKeeping();
  _connection->dataSubscription.cancel();
}

DeviceTask<Stream<TesmarFrame>> InternalTesmarDeviceStateConnected::startMeasurement(std::optional<std::string>) {
  QUANTORIUM_SEND(Commands::actionCommands().setStartMeasurement())
  // The dispatcher's reason goes back to the caller.
  if (reply.isFailure()) {
    if (reply.hasFailureValue()) co_return Failure(*reply.failure());
    co_return Failure();
  }
  if (auto dev = device()) {
    dev->setDeviceState(std::make_shared<InternalTesmarDeviceStateMeasuring>(_device, _shared, _connection));
  }
  co_return Success(_shared->frames());
}

DeviceTask<> InternalTesmarDeviceStateConnected::stopMeasurement() {
  QUANTORIUM_SEND(Commands::actionCommands().stop)
  co_return withoutValue(reply);
}

DeviceTask<> InternalTesmarDeviceStateMeasuring::stopMeasurement() {
  _stopping = true;
  QUANTORIUM_SEND(Commands::actionCommands().stop)
  // The device answers after the last frame it sent: those frames are handed on before the stop
  // completes, so whoever stops listening at the stop has them all.
  if (auto* receiver = _shared->dataReceiver()) {
    const bool delivered = co_await receiver->delivered(kLastFramesLimit);
    if (auto dev = device(); dev && !delivered) {
      dev->log().warning("The frames sent before the stop were not handed on within " +
                         std::to_string(kLastFramesLimit.count()) + " ms");
    }
  }
  // Whatever the device answers, the program no longer counts it as measuring. A second stop of
  // the same measurement leaves alone what followed the first.
  if (auto dev = device(); dev && dev->internalState().get() == this) {
    dev->setDeviceState(std::make_shared<InternalTesmarDeviceStateConnected>(_device, _shared, _connection));
  }
  for (auto& waiting : std::exchange(_afterStop, {})) waiting.complete(true);
  co_return withoutValue(reply);
}

DeviceTask<> InternalTesmarDeviceStateMeasuring::setMeasurementSettings(TesmarMeasurementSettings settings) {
  auto self = shared_from_this();
  if (!_stopping) co_return Failure(StateFailure());
  // The settings that follow a stop (a flow's next step) would otherwise meet the state of the
  // measurement the device has already been told to end.
  Completer<bool> stopped;
  _afterStop.push_back(stopped);
  (void)co_await stopped.outcome();
  auto dev = device();
  if (!dev) co_return Failure(StateFailure());
  const auto next = dev->internalState();
  co_return co_await next->setMeasurementSettings(std::move(settings));
}

DeviceTask<SdCardSpace> InternalTesmarDeviceStateConnected::sdCardInfo() {
  QUANTORIUM_SEND(Commands::sdCardOperationCommands().getCardInfo())
  co_return reply.mapSuccess([](const SdCardInfo& info) { return info.toSpace(); });
}

DeviceTask<TesmarDirectory> InternalTesmarDeviceStateConnected::getFolders(std::string path) {
  QUANTORIUM_SEND(Commands::sdCardOperationCommands().getListFolders(path))
  co_return reply;
}

DeviceTask<> InternalTesmarDeviceStateConnected::setNewFolder(std::string path) {
  QUANTORIUM_SEND(Commands::sdCardOperationCommands().setNewFolder(path))
  co_return withoutValue(reply);
}

DeviceTask<> InternalTesmarDeviceStateConnected::deleteFile(std::string path) {
  QUANTORIUM_SEND(Commands::sdCardOperationCommands().setDeleteFile(path))
  co_return withoutValue(reply);
}

DeviceTask<> InternalTesmarDeviceStateConnected::setSaveSettingsToSdCard(std::optional<std::string>) {
  QUANTORIUM_SEND(Commands::sdCardOperationCommands().setSaveSettingsToSdCards())
  co_return withoutValue(reply);
}

void InternalTesmarDeviceStateConnected::releaseForPowerOff() {
  _resetMeasurement();
  if (auto dev = device()) dev->connections().removeDevicePorts(dev->id());
  _connection->stopHeartbeat();
  if (auto dev = device()) {
    dev->setDeviceState(std::make_shared<InternalTesmarDeviceStatePoweredOff>(_device, _shared, _connection));
  }
}

DeviceTask<> InternalTesmarDeviceStateConnected::restart() {
  if (!_connection->supports(FirmwareVersionFeatures::receiveResponsesBeforeShutdown)) {
    co_return Failure(NotSupportedFailure("Restart not supported"));
  }
  QUANTORIUM_SEND(Commands::wifiCommunicationCommands().setRestart)
  if (reply.isFailure()) co_return withoutValue(reply);
  // Nothing is released: the device drops the link itself, or the heartbeat notices.
  if (auto dev = device()) {
    dev->setDeviceState(std::make_shared<InternalTesmarDeviceStatePoweredOff>(_device, _shared, _connection));
  }
  co_return withoutValue(reply);
}

DeviceTask<> InternalTesmarDeviceStateConnected::restartIntoBootMode() {
  if (!_connection->supports(FirmwareVersionFeatures::receiveResponsesBeforeShutdown)) {
    co_return Failure(NotSupportedFailure("Boot mode not supported"));
  }
  QUANTORIUM_SEND(Commands::wifiCommunicationCommands().setBootMode)
  if (reply.isFailure()) co_return withoutValue(reply);
  releaseForPowerOff();
  co_return withoutValue(reply);
}

DeviceTask<> InternalTesmarDeviceStateConnected::powerOff() {
  if (!_connection->supports(FirmwareVersionFeatures::receiveResponsesBeforeShutdown)) {
    co_return Failure(NotSupportedFailure("Power off not supported"));
  }
  QUANTORIUM_SEND(Commands::wifiCommunicationCommands().powerOff)
  if (reply.isFailure()) co_return withoutValue(reply);
  _shared->closeDataSocket();
  _connection->dataSubscription.cancel();
  if (auto dev = device()) dev->connections().removeDevicePorts(dev->id());
  _connection->stopHeartbeat();
  if (auto dev = device()) {
    dev->setDeviceState(std::make_shared<InternalTesmarDeviceStatePoweredOff>(_device, _shared, _connection));
  }
  co_return withoutValue(reply);
}

DeviceTask<> InternalTesmarDeviceStateConnected::disconnect() {
  auto self = shared_from_this();
  auto dev = device();
  if (!dev) co_return Failure();
  _shared->closeDataSocket();
  _connection->dataSubscription.cancel();
  dev->connections().removeDevicePorts(dev->id());
  _connection->stopHeartbeat();
  auto dispatcher = _connection->dispatcher;
  auto exchange = dispatcher->sendCommand(Commands::wifiCommunicationCommands().setDisconnect);
  auto reply = co_await std::move(exchange);
  dispatcher->dispose("Disconnect called");  // the closed handler moves the device to Stale
  _shared->setLost(false);  // the user let it go
  _connection->logSubscription.cancel();
  _shared->closeLogSocket();
  dev->setDeviceState(std::make_shared<InternalTesmarDeviceStateAvailable>(_device, _shared));
  co_return withoutValue(reply);
}

#undef QUANTORIUM_SEND

}  // namespace quantorium
