#pragma once
// A Wi-Fi TESMAR device: one object per known device that hands every operation to the object of
// its current state. The connected states send commands through the connection's dispatcher;
// the others refuse at once. Every transition replaces the state object and publishes the public
// TesmarState (except Connected -> Measuring, which stays "connected").
//
// Thread contract: the owner's event loop. Create devices with the static builders (they are
// shared: running operations keep their state object alive, and state objects only hold a weak
// reference back to the device).

#include <QPointer>
#include <QUdpSocket>

#include <nlohmann/json_fwd.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/clock.h"
#include "foundation/logger.h"
#include "foundation/stream.h"
#include "domain/tesmar_device.h"
#include "link/transport/command_dispatcher.h"
#include "foundation/completer.h"
#include "link/device/global_device_connections.h"
#include "link/transport/heart_beat.h"
#include "link/transport/measurement_data_receiver.h"
#include "link/transport/time_sync.h"

namespace quantorium {

class TesmarWifiDevice;
class DeviceFileTransfer;

// Handed from each state object to the next; one per device.
class InternalTesmarSharedState {
 public:
  InternalTesmarSharedState(bool wasConnected, int commandPort) : _wasConnected(wasConnected), _commandPort(commandPort) {}
  ~InternalTesmarSharedState();

  bool wasConnected() const { return _wasConnected; }
  // A device whose link was lost is wanted back: its failed reconnects leave it stale, not
  // available, so that it is asked again until it answers. Connected again, or disconnected by
  // the user, it is no longer lost.
  bool isLost() const { return _lost; }
  void setLost(bool lost) { _lost = lost; }
  int commandPort() const { return _commandPort; }

  // The receiver of the data socket.
  MeasurementDataReceiver* dataReceiver() const { return _dataReceiver.get(); }
  QUdpSocket* logSocket() const { return _logSocket; }
  void setDataReceiver(std::shared_ptr<MeasurementDataReceiver> receiver);
  void setLogSocket(std::unique_ptr<QUdpSocket> socket);
  // Closes the socket and forgets it (deleted later: never inside its own signal or delivery).
  void closeDataSocket();
  void closeLogSocket();
  // Closes the data socket but keeps its receiver in place.
  void closeDataSocketKeeping();

  Stream<TesmarFrame> frames() const { return _frames.stream(); }
  void addFrame(const TesmarFrame& frame) { _frames.add(frame); }

 private:
  bool _wasConnected;
  bool _lost = false;
  int _commandPort;
  std::shared_ptr<MeasurementDataReceiver> _dataReceiver;
  QPointer<QUdpSocket> _logSocket;
  StreamController<TesmarFrame> _frames;
};

// The parts of a live connection. Connected and Measuring share one instance, so every hand-over
// between them keeps each part unchanged.
struct TesmarConnection {
  std::shared_ptr<CommandDispatcher> dispatcher;
  VersionNumber firmwareVersion;
  std::string hostInterface;
  ValueStreamController<Battery> battery;
  ValueStreamController<ConnectionHealth> health{ConnectionHealth::good};
  Subscription dataSubscription;
  Subscription logSubscription;
  Subscription closedSubscription;  // the connection's own handler on the dispatcher's closed event
  Subscription stateClosedSubscription;  // stops the heartbeat
  Subscription healthFeed;
  std::shared_ptr<HeartBeat> heartBeat;
  int httpPort = 80;  // of the device's file transfers

  TesmarConnection();
  ~TesmarConnection() { stopHeartbeat(); }
  TesmarConnection(const TesmarConnection&) = delete;
  TesmarConnection& operator=(const TesmarConnection&) = delete;
  bool supports(FirmwareVersionFeatures feature) const { return isFirmwareFeatureSupportedFor(feature, firmwareVersion); }
  void stopHeartbeat();
};

class InternalTesmarDeviceState : public TesmarDevice, public std::enable_shared_from_this<InternalTesmarDeviceState> {
 public:
  InternalTesmarDeviceState(std::weak_ptr<TesmarWifiDevice> device, std::shared_ptr<InternalTesmarSharedState> shared)
      : _device(std::move(device)), _shared(std::move(shared)) {}

  // "Available", "Connected", ...
  virtual std::string stateName() const = 0;
  virtual TesmarState publicState() const = 0;
  // "InternalTesmarDeviceStateConnected"
  std::string toString() const { return "InternalTesmarDeviceState" + stateName(); }
  // States are never written: throws std::logic_error("unimplemented").
  nlohmann::json toJson() const;

  const std::shared_ptr<InternalTesmarSharedState>& sharedState() const { return _shared; }
  // The connection parts of Connected, Measuring and a PoweredOff state that still holds them.
  virtual std::shared_ptr<TesmarConnection> connection() const { return nullptr; }

  std::string id() const override;
  std::string ip() const override;
  int port() const override { return _shared->commandPort(); }
  std::optional<std::string> hostname() const override;
  int commandPort() const override { return _shared->commandPort(); }
  TesmarState state() const override { return publicState(); }
  Stream<TesmarFrame> measurementStream() const override { return _shared->frames(); }
  Stream<Battery> batteryStream() const override { return {}; }
  Stream<ConnectionHealth> connectionHealthStream() const override { return {}; }

  QUANTORIUM_DEVICE_OPERATIONS_REFUSED

 protected:
  // An empty failure, at once; nothing is sent.
  static Failure<> refused() { return Failure(); }
  std::shared_ptr<TesmarWifiDevice> device() const { return _device.lock(); }

  std::weak_ptr<TesmarWifiDevice> _device;
  std::shared_ptr<InternalTesmarSharedState> _shared;
};

class InternalTesmarDeviceStateAvailable : public InternalTesmarDeviceState {
 public:
  using InternalTesmarDeviceState::InternalTesmarDeviceState;
  std::string stateName() const override { return "Available"; }
  TesmarState publicState() const override { return TesmarState::available; }
  DeviceTask<ConnectCommandSuccess> connect() override;
};

class InternalTesmarDeviceStateStale : public InternalTesmarDeviceStateAvailable {
 public:
  using InternalTesmarDeviceStateAvailable::InternalTesmarDeviceStateAvailable;
  std::string stateName() const override { return "Stale"; }
  TesmarState publicState() const override { return TesmarState::stale; }
};

class InternalTesmarDeviceStateStaticIp : public InternalTesmarDeviceState {
 public:
  using InternalTesmarDeviceState::InternalTesmarDeviceState;
  std::string stateName() const override { return "StaticIp"; }
  TesmarState publicState() const override { return TesmarState::available; }
  DeviceTask<ConnectCommandSuccess> connect() override;
};

class InternalTesmarDeviceStatePoweredOff : public InternalTesmarDeviceState {
 public:
  // connection: the parts that stay open until the device drops the link (may be null).
  InternalTesmarDeviceStatePoweredOff(std::weak_ptr<TesmarWifiDevice> device,
                                      std::shared_ptr<InternalTesmarSharedState> shared,
                                      std::shared_ptr<TesmarConnection> connection = nullptr)
      : InternalTesmarDeviceState(std::move(device), std::move(shared)), _connection(std::move(connection)) {}
  std::string stateName() const override { return "PoweredOff"; }
  TesmarState publicState() const override { return TesmarState::poweredOff; }
  std::shared_ptr<TesmarConnection> connection() const override { return _connection; }

 private:
  std::shared_ptr<TesmarConnection> _connection;
};

class InternalTesmarStateConnecting : public InternalTesmarDeviceState {
 public:
  using ConnectResult = Result<SensorControllerFailure, ConnectCommandSuccess>;
  using InternalTesmarDeviceState::InternalTesmarDeviceState;
  std::string stateName() const override { return "Connecting"; }
  TesmarState publicState() const override { return TesmarState::connecting; }

  // Runs the connect sequence; call once, after the device has switched to this state.
  void start();
  // The one result of this attempt, for every caller.
  DeviceTask<ConnectCommandSuccess> connect() override;

  // The level of a device log line: the first letter after blanks and colour sequences.
  static LogLevel levelOfDebugMessage(const std::vector<std::uint8_t>& bytes);
  static std::optional<char> _extractDebugMessageType(const std::vector<std::uint8_t>& bytes);
  static std::string _escapeDebugBytes(const std::vector<std::uint8_t>& bytes);

 private:
  QCoro::Task<> init();
  void complete(ConnectResult result);

  std::optional<ConnectResult> _result;
  std::vector<std::shared_ptr<Completer<ConnectResult>>> _waiting;
};

class InternalTesmarDeviceStateConnected : public InternalTesmarDeviceState {
 public:
  InternalTesmarDeviceStateConnected(std::weak_ptr<TesmarWifiDevice> device,
                                     std::shared_ptr<InternalTesmarSharedState> shared,
                                     std::shared_ptr<TesmarConnection> connection);
  std::string stateName() const override { return "Connected"; }
  TesmarState publicState() const override { return TesmarState::connected; }
  std::shared_ptr<TesmarConnection> connection() const override { return _connection; }
  const VersionNumber& firmwareVersion() const { return _connection->firmwareVersion; }

  Stream<Battery> batteryStream() const override { return _connection->battery.stream(); }
  Stream<ConnectionHealth> connectionHealthStream() const override { return _connection->health.stream(); }

  QUANTORIUM_TESMAR_DEVICE_OPERATIONS(QUANTORIUM_DEVICE_OPERATION_OVERRIDE)
  // Tells the device to stop its side of a transfer that ended early; the transfers call it.
  DeviceTask<> setInterruptTransfer();

  DeviceTask<> stopHeartbeat();
  void closeDebugSocket();

 protected:
  // This state's own HTTP client, made at its first transfer.
  DeviceFileTransfer& fileTransfer();
  std::shared_ptr<DeviceFileTransfer> _fileTransfer;
  DeviceTask<DeviceTimeReading> _datetime();
  // Closes the data socket and cancels the data subscription; the socket stays in the shared state.
  void _resetMeasurement();
  // The common end of powerOff and restartIntoBootMode.
  void releaseForPowerOff();
  std::shared_ptr<TesmarConnection> _connection;
};

class InternalTesmarDeviceStateMeasuring : public InternalTesmarDeviceStateConnected {
 public:
  // How long a stop waits for the frames the device sent before its answer to be handed on.
  static constexpr std::chrono::milliseconds kLastFramesLimit{500};

  using InternalTesmarDeviceStateConnected::InternalTesmarDeviceStateConnected;
  std::string stateName() const override { return "Measuring"; }

  DeviceTask<Stream<TesmarFrame>> startMeasurement(std::optional<std::string>) override { return stateRefused<Stream<TesmarFrame>>(); }
  DeviceTask<> stopMeasurement() override;
  DeviceTask<> setSaveSettingsToSdCard(std::optional<std::string>) override { return stateRefused(); }
  DeviceTask<TimeSync> setTimeSync() override { return stateRefused<TimeSync>(); }
  DeviceTask<> setGainAndOffset(double, double) override { return stateRefused(); }
  // Refused while measuring; once a stop is under way, sent when it has ended.
  DeviceTask<> setMeasurementSettings(TesmarMeasurementSettings settings) override;
  DeviceTask<> setSampleRateInHz(int) override { return stateRefused(); }
  DeviceTask<TesmarDirectory> getFolders(std::string) override { return stateRefused<TesmarDirectory>(); }
  DeviceTask<> restart() override { return stateRefused(); }

 private:
  template <class T = void>
  static DeviceTask<T> stateRefused() {
    co_return Failure(StateFailure());
  }

  // Set from the moment a stop is sent: the device has been told to end its measurement, while
  // this state lasts until the frames it sent before its answer are handed on.
  bool _stopping = false;
  std::vector<Completer<bool>> _afterStop;
};

// What a device connects through; tests pass their own.
struct TesmarDeviceLinks {
  GlobalDeviceConnections* connections = nullptr;  // null: the device cannot connect (one only shown)
  Clock* clock = nullptr;                          // null: the system clock
};

class TesmarWifiDevice : public TesmarDevice,
                         public JsonWritableTesmarDevice,
                         public std::enable_shared_from_this<TesmarWifiDevice> {
 public:
  using Links = TesmarDeviceLinks;

  // Found by discovery; first state Available.
  static std::shared_ptr<TesmarWifiDevice> available(std::string appIp, std::string hostname, std::string id,
                                                     std::string ip, std::string name, int commandPort, Links links = {});
  // Entered by address; first state StaticIp. The id is knownId when given and not empty, else
  // "static-ip:" + ip + ":" + commandPort.
  static std::shared_ptr<TesmarWifiDevice> staticIp(std::string appIp, std::string ip, int commandPort,
                                                    std::optional<std::string> knownId = std::nullopt,
                                                    Links links = {});
  // Restored from the stale-device list; first state Stale.
  static std::shared_ptr<TesmarWifiDevice> stale(std::string appIp, std::string hostname, std::string id,
                                                 std::string ip, std::string name, int commandPort, bool usesStaticIp,
                                                 Links links = {});
  static Result<std::string, std::shared_ptr<TesmarWifiDevice>> fromJson(const nlohmann::json& json, Links links = {});
  static bool isProvisionalId(const std::string& id);

  ~TesmarWifiDevice() override;

  // {"hostname", "commandPort", "appIp", "deviceIp", "name", "deviceId", "usesStaticIp"}; the
  // ordered form keeps that key order.
  nlohmann::json toJson() const override;
  nlohmann::ordered_json toOrderedJson() const;
  std::string toString() const;
  // ("name" 10.0.0.7:4000 InternalTesmarDeviceStateConnected)
  std::string deviceInfo() const;

  const std::string& appIp() const { return _appIp; }
  const std::string& name() const { return _name; }
  bool usesStaticIp() const { return _usesStaticIp; }
  void setId(std::string id) { _id = std::move(id); }
  void setNameAndHostname(const std::string& name, const std::string& hostname) {
    _name = name;
    _hostname = hostname;
  }

  const std::shared_ptr<InternalTesmarDeviceState>& internalState() const { return _internalState; }
  void setDeviceState(std::shared_ptr<InternalTesmarDeviceState> state);
  Stream<TesmarState> stateStream() const { return _stateStream.stream(); }
  // The local address of a live connection, or none.
  std::optional<std::string> hostInterface() const;
  // Ends a live connection (the hub's interface monitor); the device goes stale.
  void disposeConnection(const std::string& reason);

  // Once connected the device has them.
  GlobalDeviceConnections& connections() const { return *_connections; }
  bool hasConnections() const { return _connections != nullptr; }
  Clock& clock() const { return *_clock; }
  Logger& log();

  std::string id() const override { return _id; }
  std::string ip() const override { return _ip; }
  int port() const override { return _commandPort; }
  std::optional<std::string> hostname() const override { return _hostname; }
  int commandPort() const override { return _commandPort; }
  TesmarState state() const override { return _internalState->publicState(); }
  Stream<TesmarFrame> measurementStream() const override;
  Stream<Battery> batteryStream() const override { return _internalState->batteryStream(); }
  Stream<ConnectionHealth> connectionHealthStream() const override { return _internalState->connectionHealthStream(); }

  QUANTORIUM_TESMAR_DEVICE_OPERATIONS(QUANTORIUM_DEVICE_OPERATION_OVERRIDE)

 private:
  TesmarWifiDevice(std::string appIp, std::string hostname, std::string id, std::string ip, std::string name,
                   int commandPort, bool usesStaticIp, Links links);
  static std::shared_ptr<TesmarWifiDevice> build(std::string appIp, std::string hostname, std::string id,
                                                 std::string ip, std::string name, int commandPort, bool usesStaticIp,
                                                 bool wasConnected, Links links, int firstState);
  // The state current at the call, kept alive for the operation.
  std::shared_ptr<InternalTesmarDeviceState> current(const std::string& operation, const std::string& extra = "");

  std::string _id;
  std::string _ip;
  std::string _hostname;
  int _commandPort;
  std::string _appIp;
  std::string _name;
  bool _usesStaticIp;
  GlobalDeviceConnections* _connections;
  Clock* _clock;
  std::shared_ptr<InternalTesmarDeviceState> _internalState;
  StreamController<TesmarState> _stateStream;
  std::unique_ptr<PrefixLogger> _log;
};

}  // namespace quantorium
