/*
 * Keeps a Wi-Fi device as a stable object whose behaviour sits in a replaceable state object.
 * Public calls are forwarded to the state of the moment, and setDeviceState() swaps that state and
 * announces the change. The states hold the device weakly and pass one shared state along, which
 * owns the data receiver and the log socket across reconnects. Connecting installs a connecting
 * state first and then starts it, so that the outcome replaces that state and not the other way
 * round. Devices are built by three factories that differ in their first state, and saved ones
 * come back from JSON as stale.
 */
#include "link/device/tesmar_wifi_device.h"

#include <QTimer>

#include <nlohmann/json.hpp>

#include <stdexcept>

#include "foundation/named_loggers.h"
#include "domain/json_reading.h"

namespace quantorium {

// ---------------------------------------------------------------------------------------------
// Shared state and connection parts

namespace {
// Disconnects first so that closing triggers no handler, then leaves deletion to the event loop,
// because the call may come from the socket's own readyRead. An empty holder is a no-op, so
// repeated calls are fine.
void dropSocket(QPointer<QUdpSocket>& socket) {
  if (!socket) return;
  QObject::disconnect(socket.data(), nullptr, nullptr, nullptr);
  socket->close();
  socket->deleteLater();
  socket.clear();
}

// Destroyed from the event loop: the last reference may go inside the receiver's own delivery.
void dropReceiver(std::shared_ptr<MeasurementDataReceiver>& receiver) {
  if (!receiver) return;
  // Closing happens at once; only the destruction waits.
  receiver->close();
  // The timer's lambda now owns this reference, which is released once the event loop has run it.
  QTimer::singleShot(0, [released = std::move(receiver)] {});
  receiver.reset();
}
}  // namespace

// Uses the same deferred paths as an explicit close, since the last reference to this object may
// be released inside a handler of either socket.
InternalTesmarSharedState::~InternalTesmarSharedState() {
  dropReceiver(_dataReceiver);
  dropSocket(_logSocket);
}

void InternalTesmarSharedState::setDataReceiver(std::shared_ptr<MeasurementDataReceiver> receiver) {
  // The old receiver is closed before the new one takes its place, so at most one is held at a
  // time.
  dropReceiver(_dataReceiver);
  _dataReceiver = std::move(receiver);
}

void InternalTesmarSharedState::setLogSocket(std::unique_ptr<QUdpSocket> socket) {
  dropSocket(_logSocket);
  // Ownership leaves the unique_ptr here. A QPointer does not delete what it points to, so from
  // now on dropSocket() is what frees the socket.
  _logSocket = socket.release();
}

void InternalTesmarSharedState::closeDataSocket() { dropReceiver(_dataReceiver); }
void InternalTesmarSharedState::closeLogSocket() { dropSocket(_logSocket); }
// Stops reception but keeps the receiver object in place, unlike closeDataSocket(), until it is
// replaced or dropped.
void InternalTesmarSharedState::closeDataSocketKeeping() {
  if (_dataReceiver) _dataReceiver->close();
}

// Puts a first entry of 0 percent, not charging, on the battery stream before any reading has come
// in, so that value does not have to mean an empty battery.
TesmarConnection::TesmarConnection() {
  Battery seed;
  seed.levelPercent = 0;
  seed.levelState = BatteryLevelState::available;
  seed.chargingState = BatteryChargingState::notCharging;
  battery.add(seed);
}

void TesmarConnection::stopHeartbeat() {
  // The feed is cancelled before the heartbeat stops, so nothing that stopping sets off reaches
  // it. With no heartbeat the rest does nothing, which allows repeated calls.
  healthFeed.cancel();
  if (heartBeat) heartBeat->stop();
  heartBeat.reset();
}

// ---------------------------------------------------------------------------------------------
// States

nlohmann::json InternalTesmarDeviceState::toJson() const { throw std::logic_error("unimplemented"); }

// States do not keep their device alive; once it is gone, the text getters answer with an empty
// string and hostname() with nothing.
std::string InternalTesmarDeviceState::id() const {
  auto d = device();
  return d ? d->id() : std::string();
}
std::string InternalTesmarDeviceState::ip() const {
  auto d = device();
  return d ? d->ip() : std::string();
}
std::optional<std::string> InternalTesmarDeviceState::hostname() const {
  auto d = device();
  return d ? d->hostname() : std::nullopt;
}

DeviceTask<ConnectCommandSuccess> InternalTesmarDeviceStateAvailable::connect() {
  // setDeviceState() below releases the device's reference to this state, so the coroutine needs
  // its own.
  auto self = shared_from_this();
  auto dev = device();
  if (!dev) co_return Failure();
  if (publicState() == TesmarState::available) dev->log().info("Connecting to " + dev->deviceInfo());
  auto connecting = std::make_shared<InternalTesmarStateConnecting>(_device, _shared);
  // Installed before start(): init() sets the follow-up state itself, and setting the connecting
  // state afterwards could overwrite that outcome.
  dev->setDeviceState(connecting);
  connecting->start();
  auto pending = connecting->connect();
  co_return co_await std::move(pending);
}

// Connects like an available device and then asks for the name, because a device made from an
// address alone starts with an empty name and hostname.
DeviceTask<ConnectCommandSuccess> InternalTesmarDeviceStateStaticIp::connect() {
  auto self = shared_from_this();
  auto dev = device();
  if (!dev) co_return Failure();
  auto connecting = std::make_shared<InternalTesmarStateConnecting>(_device, _shared);
  dev->setDeviceState(connecting);
  connecting->start();
  auto pending = connecting->connect();
  auto result = co_await std::move(pending);
  if (result.isFailure()) {
    dev->log().warning("Failed to connect to device");
    co_return result;
  }
  // By now the device has a new state, and the question has to go to that one, not to this
  // replaced object.
  auto asking = dev->internalState()->getName();
  auto name = co_await std::move(asking);
  if (name.isSuccess()) {
    // The one reported name fills both the name and the hostname.
    dev->setNameAndHostname(name.value(), name.value());
  } else {
    // A missing name does not undo the connection; the caller still gets the successful result.
    dev->log().warning("Failed to get device name");
  }
  co_return result;
}

// ---------------------------------------------------------------------------------------------
// Device

TesmarWifiDevice::TesmarWifiDevice(std::string appIp, std::string hostname, std::string id, std::string ip,
                                   std::string name, int commandPort, bool usesStaticIp, Links links)
    : _id(std::move(id)),
      _ip(std::move(ip)),
      _hostname(std::move(hostname)),
      _commandPort(commandPort),
      _appIp(std::move(appIp)),
      _name(std::move(name)),
      _usesStaticIp(usesStaticIp),
      _connections(links.connections),
      _clock(links.clock ? links.clock : &Clock::system()) {}

TesmarWifiDevice::~TesmarWifiDevice() = default;

// Common path of the three factories. The state needs a weak pointer to the device, so the device
// must already be owned by a shared_ptr before its first state can be made.
std::shared_ptr<TesmarWifiDevice> TesmarWifiDevice::build(std::string appIp, std::string hostname, std::string id,
                                                          std::string ip, std::string name, int commandPort,
                                                          bool usesStaticIp, bool wasConnected, Links links,
                                                          int firstState) {
  std::shared_ptr<TesmarWifiDevice> device(new TesmarWifiDevice(std::move(appIp), std::move(hostname), std::move(id),
                                                                std::move(ip), std::move(name), commandPort,
                                                                usesStaticIp, links));
  auto shared = std::make_shared<InternalTesmarSharedState>(wasConnected, commandPort);
  // Assigned directly and not through setDeviceState(), which would log through deviceInfo() and
  // so dereference a state that does not exist yet. 0 is available, 1 is static IP, and any other
  // number gives stale.
  switch (firstState) {
    case 0: device->_internalState = std::make_shared<InternalTesmarDeviceStateAvailable>(device, shared); break;
    case 1: device->_internalState = std::make_shared<InternalTesmarDeviceStateStaticIp>(device, shared); break;
    default: device->_internalState = std::make_shared<InternalTesmarDeviceStateStale>(device, shared); break;
  }
  return device;
}

std::shared_ptr<TesmarWifiDevice> TesmarWifiDevice::available(std::string appIp, std::string hostname, std::string id,
                                                              std::string ip, std::string name, int commandPort,
                                                              Links links) {
  // The second false says the device was never connected, so a failed first attempt returns it to
  // available.
  return build(std::move(appIp), std::move(hostname), std::move(id), std::move(ip), std::move(name), commandPort,
               false, false, links, 0);
}

std::shared_ptr<TesmarWifiDevice> TesmarWifiDevice::staticIp(std::string appIp, std::string ip, int commandPort,
                                                             std::optional<std::string> knownId, Links links) {
  // An empty known id counts as none. The provisional id is then made of the prefix, the IP and
  // the port, so with command port 5000 it ends in ":5000" and is the same each time for the same
  // address and port.
  std::string id = knownId && !knownId->empty() ? *knownId : "static-ip:" + ip + ":" + std::to_string(commandPort);
  return build(std::move(appIp), "", std::move(id), std::move(ip), "", commandPort, true, false, links, 1);
}

std::shared_ptr<TesmarWifiDevice> TesmarWifiDevice::stale(std::string appIp, std::string hostname, std::string id,
                                                          std::string ip, std::string name, int commandPort,
                                                          bool usesStaticIp, Links links) {
  // Passing true for wasConnected makes a failed attempt end in stale again instead of available.
  return build(std::move(appIp), std::move(hostname), std::move(id), std::move(ip), std::move(name), commandPort,
               usesStaticIp, true, links, 2);
}

// rfind() with position 0 can only match at the very start, so this is a prefix test. The prefix
// must stay the same as the one staticIp() writes, or provisional ids would pass for real ones.
bool TesmarWifiDevice::isProvisionalId(const std::string& id) { return id.rfind("static-ip:", 0) == 0; }

// Keeps the keys in the order of insertion. The names must match those fromJson() looks up; the
// current state is not saved.
nlohmann::ordered_json TesmarWifiDevice::toOrderedJson() const {
  nlohmann::ordered_json json;
  json["hostname"] = _hostname;
  json["commandPort"] = _commandPort;
  json["appIp"] = _appIp;
  json["deviceIp"] = _ip;
  json["name"] = _name;
  json["deviceId"] = _id;
  json["usesStaticIp"] = _usesStaticIp;
  return json;
}

// Goes through text to get the plain json type, which sorts its keys, so the order above is lost
// here. dump() throws if a text is not valid UTF-8.
nlohmann::json TesmarWifiDevice::toJson() const { return nlohmann::json::parse(toOrderedJson().dump()); }

Result<std::string, std::shared_ptr<TesmarWifiDevice>> TesmarWifiDevice::fromJson(const nlohmann::json& json,
                                                                                  Links links) {
  using namespace json_reading;
  const std::string what = "TesmarWifiDevice";
  // A ~ on a failed result leaves the lambda, and bailOnFail() hands that failure back as the
  // return value.
  return bailOnFail([&]() -> Result<std::string, std::shared_ptr<TesmarWifiDevice>> {
    ~requireObject(json, what);
    // A missing key and a value of another type give the same failure; an empty text is accepted.
    auto text = [&](const char* key) -> Result<std::string, std::string> {
      const auto* value = find(json, key);
      if (!value || !value->is_string()) return Failure(what + " field \"" + key + "\" is not a text");
      return Success(value->get<std::string>());
    };
    const int commandPort = ~whole<int>(json, "commandPort", what);
    bool usesStaticIp = false;
    // The flag may be missing or null, which means false. If it is present with another type,
    // reading fails instead of falling back to the default.
    if (const auto* flag = find(json, "usesStaticIp"); flag && !flag->is_null()) usesStaticIp = ~boolean(json, "usesStaticIp", what);
    // C++ does not fix the order in which arguments are evaluated, so with several bad text fields
    // it is open which one the failure names.
    return Success(stale(~text("appIp"), ~text("hostname"), ~text("deviceId"), ~text("deviceIp"), ~text("name"),
                         commandPort, usesStaticIp, links));
  });
}

// Reads the current state, so it may only be called once build() has set the first one.
std::string TesmarWifiDevice::deviceInfo() const {
  return "(\"" + _name + "\" " + _ip + ":" + std::to_string(_commandPort) + " " + _internalState->toString() + ")";
}

std::string TesmarWifiDevice::toString() const {
  return "TesmarWifiDevice{id: " + _id + ", ip: " + _ip + ", hostname: " + _hostname + ", appIp: " + _appIp +
         ", name: " + _name + ", state: " + quantorium::toString(state()) + "}";
}

Logger& TesmarWifiDevice::log() {
  // Each line names the device's name and state at the time it is written.
  if (!_log) _log = std::make_unique<PrefixLogger>([this] { return deviceInfo() + " - "; }, tesmarCommunicationLog());
  return *_log;
}

// Every later change of state goes through here. Replacing the pointer can destroy the old state,
// so a state that calls this from its own method must hold itself alive.
void TesmarWifiDevice::setDeviceState(std::shared_ptr<InternalTesmarDeviceState> state) {
  // Logged before the swap, so the line carries the old state in its prefix and the new one in its
  // text.
  log().debug(deviceInfo() + " setting state to: " + state->toString());
  // Has to be determined before the old state is moved away. The cast also accepts types derived
  // from the connected state.
  const bool wasLive = dynamic_cast<InternalTesmarDeviceStateConnected*>(_internalState.get()) != nullptr;
  _internalState = std::move(state);
  // Going from connected to measuring is not announced, as the connection stays the same. Going
  // from connecting straight to measuring is announced, because the old state was not live, and so
  // is a return from measuring to connected.
  if (wasLive && dynamic_cast<InternalTesmarDeviceStateMeasuring*>(_internalState.get())) return;
  _stateStream.add(_internalState->publicState());
}

std::optional<std::string> TesmarWifiDevice::hostInterface() const {
  // The connection is only dereferenced below when the state is a connected one, or derived from
  // it; other states have no interface to report.
  if (!dynamic_cast<InternalTesmarDeviceStateConnected*>(_internalState.get())) return std::nullopt;
  return _internalState->connection()->hostInterface;
}

void TesmarWifiDevice::disposeConnection(const std::string& reason) {
  if (auto connection = _internalState->connection(); connection && connection->dispatcher) {
    // Disposal can make the closed handler set a stale state and release the connection, so the
    // dispatcher is held here until dispose() returns.
    auto dispatcher = connection->dispatcher;
    dispatcher->dispose(reason);
  }
}

Stream<TesmarFrame> TesmarWifiDevice::measurementStream() const { return _internalState->measurementStream(); }

// Logs the call and returns an owning copy of the state. A later setDeviceState() therefore does
// not redirect an operation that has already begun.
std::shared_ptr<InternalTesmarDeviceState> TesmarWifiDevice::current(const std::string& operation,
                                                                     const std::string& extra) {
  log().debug(operation + " called. " + extra);
  return _internalState;
}

// Each forwarder keeps the state object of the moment alive until its operation ends.
#define QUANTORIUM_FORWARD(call, name, extra) \
  auto state = current(name, extra);          \
  auto running = state->call;                 \
  co_return co_await std::move(running);

// In each forwarder the macro's state variable lives in the coroutine frame. If connecting
// replaces the device's state midway, the original object still carries this call to its end.
DeviceTask<ConnectCommandSuccess> TesmarWifiDevice::connect() { QUANTORIUM_FORWARD(connect(), "connect", "") }
DeviceTask<> TesmarWifiDevice::disconnect() { QUANTORIUM_FORWARD(disconnect(), "disconnect", "") }
DeviceTask<> TesmarWifiDevice::startHeartbeat() { QUANTORIUM_FORWARD(startHeartbeat(), "startHeartbeat", "") }
DeviceTask<std::string> TesmarWifiDevice::getName() { QUANTORIUM_FORWARD(getName(), "getName", "") }
// Arguments are taken by value, so they stay in the coroutine frame while the state works with
// them.
DeviceTask<> TesmarWifiDevice::setName(std::string name) { QUANTORIUM_FORWARD(setName(name), "setName", "") }
DeviceTask<std::string> TesmarWifiDevice::getDeviceId() { QUANTORIUM_FORWARD(getDeviceId(), "getDeviceId", "") }
DeviceTask<std::string> TesmarWifiDevice::getPlugId() { QUANTORIUM_FORWARD(getPlugId(), "getPlugId", "") }
DeviceTask<VersionNumber> TesmarWifiDevice::getFirmwareVersion() {
  QUANTORIUM_FORWARD(getFirmwareVersion(), "getFirmwareVersion", "")
}
DeviceTask<VersionNumber> TesmarWifiDevice::getHardwareVersion() {
  QUANTORIUM_FORWARD(getHardwareVersion(), "getHardwareVersion", "")
}
DeviceTask<std::string> TesmarWifiDevice::getMacAddress() { QUANTORIUM_FORWARD(getMacAddress(), "getMacAddress", "") }
DeviceTask<Battery> TesmarWifiDevice::battery() { QUANTORIUM_FORWARD(battery(), "battery", "") }
DeviceTask<TesmarSystemStatus> TesmarWifiDevice::systemStatus() { QUANTORIUM_FORWARD(systemStatus(), "systemStatus", "") }
DeviceTask<SamplingRateInfo> TesmarWifiDevice::samplingRateInfo() {
  QUANTORIUM_FORWARD(samplingRateInfo(), "samplingRateInfo", "")
}
DeviceTask<int> TesmarWifiDevice::getSampleRateInHz() { QUANTORIUM_FORWARD(getSampleRateInHz(), "getSampleRateInHz", "") }
DeviceTask<> TesmarWifiDevice::setSampleRateInHz(int rateInHz) {
  QUANTORIUM_FORWARD(setSampleRateInHz(rateInHz), "setSampleRateInHz", "")
}
DeviceTask<TesmarMeasurementSettings> TesmarWifiDevice::measurementSettings() {
  QUANTORIUM_FORWARD(measurementSettings(), "measurementSettings", "")
}
DeviceTask<> TesmarWifiDevice::setMeasurementSettings(TesmarMeasurementSettings settings) {
  QUANTORIUM_FORWARD(setMeasurementSettings(settings), "setMeasurementSettings", "")
}
DeviceTask<std::vector<bool>> TesmarWifiDevice::mask() { QUANTORIUM_FORWARD(mask(), "mask", "") }
DeviceTask<> TesmarWifiDevice::setMask(std::vector<bool> mask) { QUANTORIUM_FORWARD(setMask(mask), "setMask", "") }
DeviceTask<int> TesmarWifiDevice::amplificationLevel() {
  QUANTORIUM_FORWARD(amplificationLevel(), "amplificationLevel", "")
}
DeviceTask<> TesmarWifiDevice::setAmplificationLevel(int level) {
  QUANTORIUM_FORWARD(setAmplificationLevel(level), "setAmplificationLevel", "")
}
DeviceTask<int> TesmarWifiDevice::averagingFactor() { QUANTORIUM_FORWARD(averagingFactor(), "averagingFactor", "") }
DeviceTask<> TesmarWifiDevice::setAveragingFactor(int factor) {
  QUANTORIUM_FORWARD(setAveragingFactor(factor), "setAveragingFactor", "")
}
DeviceTask<> TesmarWifiDevice::setGainAndOffset(double gain, double offset) {
  QUANTORIUM_FORWARD(setGainAndOffset(gain, offset), "setGainAndOffset", "")
}
DeviceTask<std::optional<ConfigFileNameResponse>> TesmarWifiDevice::getConfigFileName() {
  QUANTORIUM_FORWARD(getConfigFileName(), "getConfigFileName", "")
}
DeviceTask<> TesmarWifiDevice::setConfigFileName(std::string fileName) {
  // The extra text is built and logged before the state is called, so the name appears in the log
  // even if the operation then fails.
  QUANTORIUM_FORWARD(setConfigFileName(fileName), "setConfigFileName", "fileName: " + fileName)
}
DeviceTask<TesmarWifiPower> TesmarWifiDevice::getWifiTxPower() {
  // Written out without current(), so unlike the other forwarders the two power calls leave no
  // debug line; the state is held in the same way.
  auto state = _internalState;
  auto running = state->getWifiTxPower();
  co_return co_await std::move(running);
}
DeviceTask<> TesmarWifiDevice::setWifiTxPower(SetTesmarWifiPower power) {
  auto state = _internalState;
  auto running = state->setWifiTxPower(power);
  co_return co_await std::move(running);
}
DeviceTask<DateTime> TesmarWifiDevice::datetime() { QUANTORIUM_FORWARD(datetime(), "datetime", "") }
DeviceTask<> TesmarWifiDevice::setDatetime(DateTime dateTime) {
  QUANTORIUM_FORWARD(setDatetime(dateTime), "setDatetime", "")
}
DeviceTask<TimeSync> TesmarWifiDevice::setTimeSync() { QUANTORIUM_FORWARD(setTimeSync(), "setTimeSync", "") }
DeviceTask<TimeSync> TesmarWifiDevice::getTimeSync() { QUANTORIUM_FORWARD(getTimeSync(), "getTimeSync", "") }
DeviceTask<Stream<TesmarFrame>> TesmarWifiDevice::startMeasurement(std::optional<std::string>) {
  // The state receives nullopt whatever the caller passes, and the log line says so.
  QUANTORIUM_FORWARD(startMeasurement(std::nullopt), "startMeasurement", "obmFilename: null")
}
DeviceTask<> TesmarWifiDevice::stopMeasurement() { QUANTORIUM_FORWARD(stopMeasurement(), "stopMeasurement", "") }
DeviceTask<> TesmarWifiDevice::zero() { QUANTORIUM_FORWARD(zero(), "zero", "") }
DeviceTask<SdCardSpace> TesmarWifiDevice::sdCardInfo() { QUANTORIUM_FORWARD(sdCardInfo(), "sdCardInfo", "") }
DeviceTask<TesmarDirectory> TesmarWifiDevice::getFolders(std::string path) {
  QUANTORIUM_FORWARD(getFolders(path), "getFolders", "path: " + path)
}
DeviceTask<> TesmarWifiDevice::setNewFolder(std::string path) {
  // Only the log line depends on the label; the path itself goes to the state unchanged.
  QUANTORIUM_FORWARD(setNewFolder(path), "setNewFolder", "folderNameWithPath: " + path)
}
DeviceTask<> TesmarWifiDevice::deleteFile(std::string path) {
  QUANTORIUM_FORWARD(deleteFile(path), "deleteFile", "filePath: " + path)
}
DeviceTask<std::string> TesmarWifiDevice::uploadFile(std::filesystem::path localPath, std::string devicePath,
                                                     TransferCancellationToken token) {
  // The paths are copied into the call, so the log text and the transfer work from the same
  // values.
  QUANTORIUM_FORWARD(uploadFile(localPath, devicePath, token), "uploadFile", localPath.string() + " to " + devicePath)
}
DeviceTask<std::string> TesmarWifiDevice::uploadBytes(std::vector<std::uint8_t> bytes, std::string devicePath,
                                                      TransferCancellationToken token) {
  // Only the bytes are moved, as they can be large. The log text leaves them out, and nothing
  // reads them after the call.
  QUANTORIUM_FORWARD(uploadBytes(std::move(bytes), devicePath, token), "uploadBytes", "")
}
DeviceTask<std::filesystem::path> TesmarWifiDevice::downloadFile(std::string devicePath, std::filesystem::path localPath,
                                                                 DownloadProgress progress,
                                                                 TransferCancellationToken token) {
  // The log text is complete before the download starts, since the macro calls current() first.
  QUANTORIUM_FORWARD(downloadFile(devicePath, localPath, progress, token), "downloadFile",
                     devicePath + " to " + localPath.string())
}
DeviceTask<> TesmarWifiDevice::setSaveSettingsToSdCard(std::optional<std::string>) {
  QUANTORIUM_FORWARD(setSaveSettingsToSdCard(std::nullopt), "setSaveSettingsToSdCard", "")
}
// A restart can end the connection and so swap the device's state while the reply is awaited; the
// state held by the macro still finishes the call.
DeviceTask<> TesmarWifiDevice::restart() { QUANTORIUM_FORWARD(restart(), "restart", "") }
DeviceTask<> TesmarWifiDevice::restartIntoBootMode() {
  QUANTORIUM_FORWARD(restartIntoBootMode(), "restartIntoBootMode", "")
}
// As with a restart, the call ends on the state that took it, even if the device is marked stale
// meanwhile.
DeviceTask<> TesmarWifiDevice::powerOff() { QUANTORIUM_FORWARD(powerOff(), "powerOff", "") }

#undef QUANTORIUM_FORWARD

}  // namespace quantorium
