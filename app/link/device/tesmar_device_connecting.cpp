// The connect sequence of a Wi-Fi device and the handlers that live as long as its connection.

#include <QHostAddress>

#include <cstdio>

#include "foundation/detached_task.h"
#include "foundation/named_loggers.h"
#include "link/protocol/status_commands.h"
#include "link/device/tesmar_wifi_device.h"

namespace quantorium {

namespace {

// Raised by init() itself to leave its try block; it lands in the catch-all handler, so its cause
// is built from the exception and not from a SensorControllerFailure.
class ConnectStateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Listens to a socket's readyRead; cancelling the subscription disconnects.
Subscription onReadyRead(QUdpSocket* socket, std::function<void()> handler) {
  // Without a socket the caller gets an empty subscription, which it can store like a real one.
  if (!socket) return Subscription();
  // The socket is also the context object, so Qt drops the connection when the socket is
  // destroyed. The cancel lambda keeps only the connection handle and never touches the socket.
  auto connection = QObject::connect(socket, &QUdpSocket::readyRead, socket, std::move(handler));
  return Subscription([connection] { QObject::disconnect(connection); });
}

// The tolerant comparison treats an IPv4-mapped IPv6 sender as equal to the plain IPv4 address; a
// strict one would reject the device's own datagrams in that form.
bool fromDevice(const QHostAddress& sender, const QHostAddress& device) {
  return sender.isEqual(device, QHostAddress::TolerantConversion);
}

// The device's own log, whatever its state when a line is written.
class DeviceLog : public Logger {
 public:
  // Held weakly because the device reaches the receiver through its state and the shared state; a
  // strong pointer back could keep all of them alive.
  explicit DeviceLog(std::weak_ptr<TesmarWifiDevice> device) : _device(std::move(device)) {}
  void log(LogLevel level, std::string_view message, LogDetails details = {}) override {
    if (auto device = _device.lock()) {
      device->log().log(level, message, std::move(details));
    } else {
      tesmarCommunicationLog()->log(level, message, std::move(details));
    }
  }
  // Makes the same choice as log(), so the level is tested against the logger that would receive
  // the line.
  bool wants(LogLevel level) const override {
    if (auto device = _device.lock()) return device->log().wants(level);
    return tesmarCommunicationLog()->wants(level);
  }

 private:
  std::weak_ptr<TesmarWifiDevice> _device;
};

// Receives the data socket's datagrams (off this thread) into frames of the shared stream.
Subscription listenToData(const std::shared_ptr<InternalTesmarSharedState>& shared,
                          const std::shared_ptr<TesmarWifiDevice>& device, const std::string& ip,
                          std::unique_ptr<QUdpSocket> socket) {
  // Storing the receiver first drops the one left by an earlier attempt, see setDataReceiver().
  shared->setDataReceiver(std::make_shared<MeasurementDataReceiver>(device->connections().measurementReceiving(),
                                                                    std::move(socket), ip,
                                                                    std::make_shared<DeviceLog>(device), device->clock()));
  // The shared state owns the receiver whose stream holds this handler, so a strong capture would
  // form a cycle.
  std::weak_ptr<InternalTesmarSharedState> weakShared = shared;
  return shared->dataReceiver()->frames().listen([weakShared](const TesmarFrame& frame) {
    if (auto state = weakShared.lock()) state->addFrame(frame);
  });
}

Subscription listenToLog(const std::shared_ptr<InternalTesmarSharedState>& shared, std::weak_ptr<TesmarWifiDevice> device,
                         const std::string& ip) {
  std::weak_ptr<InternalTesmarSharedState> weakShared = shared;
  const QHostAddress deviceAddress(QString::fromStdString(ip));
  return onReadyRead(shared->logSocket(), [weakShared, device, deviceAddress, ip] {
    // Both are locked for the whole pass, so neither can disappear halfway through the loop.
    auto state = weakShared.lock();
    auto dev = device.lock();
    if (!state || !dev) return;
    QUdpSocket* socket = state->logSocket();
    if (!socket) return;
    const std::string label = "Debug socket(" + ip + ":" + std::to_string(socket->localPort()) + "):";
    // One readyRead can stand for several datagrams, and Qt does not signal the next one while
    // earlier ones stay unread, so the queue is drained here.
    while (socket && socket->hasPendingDatagrams()) {
      dev->log().trace(label + " Event: read");
      // pendingDatagramSize() is -1 when nothing is pending; the clamp turns that into an empty
      // buffer instead of a negative size.
      QByteArray data(static_cast<int>(std::max<qint64>(socket->pendingDatagramSize(), 0)), 0);
      QHostAddress sender;
      const qint64 read = socket->readDatagram(data.data(), data.size(), &sender, nullptr);
      if (read < 0) {
        dev->log().warning(label + " Failed to receive datagram");
        return;
      }
      // The datagram has already left the queue at this point, so one from another host is dropped
      // and the loop moves on.
      if (!fromDevice(sender, deviceAddress)) continue;
      // Takes the number of bytes actually read, which may be less than the size of the buffer.
      const std::vector<std::uint8_t> bytes(data.begin(), data.begin() + read);
      try {
        const std::string text = InternalTesmarStateConnecting::_escapeDebugBytes(bytes);
        dev->log().log(InternalTesmarStateConnecting::levelOfDebugMessage(bytes),
                       "debug socket " + dev->deviceInfo() + ": " + text);
      } catch (const std::exception& e) {
        // A message that cannot be handled costs one error line; the loop goes on with the next
        // datagram.
        dev->log().error("Failed to parse debug message: " + bytesToText(bytes) + ". Error: " + e.what(),
                         {.stackTrace = StackTrace::current()});
      }
      // Fetched again because closeLogSocket() may have run during the handling above; a null
      // pointer then ends the loop.
      socket = state->logSocket();
    }
  });
}

}  // namespace

// Finds the level letter at the start of a message, behind colour sequences and blanks. For the
// bytes 27 91 51 50 109 73 the sequence runs from index 0 to the 'm' at index 4, the search
// resumes at 5 and returns 'I'.
std::optional<char> InternalTesmarStateConnecting::_extractDebugMessageType(const std::vector<std::uint8_t>& bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::uint8_t b = bytes[i];
    // An escape byte that is last, or not followed by '[', fails this test and is skipped below as
    // a control character.
    if (b == 27 && i + 1 < bytes.size() && bytes[i + 1] == 91) {
      std::size_t end = i + 2;
      while (end < bytes.size() && bytes[end] != 109) ++end;
      // A colour sequence without its closing 'm' swallows the rest of the message, so there is no
      // letter to find.
      if (end >= bytes.size()) return std::nullopt;
      i = end + 1;
      continue;
    }
    if (b <= 32) {
      ++i;
      continue;
    }
    if (b == 'D' || b == 'E' || b == 'I' || b == 'W') return static_cast<char>(b);
    // The first visible byte decides: "Hello D" has no type, because 'H' ends the search.
    return std::nullopt;
  }
  return std::nullopt;
}

LogLevel InternalTesmarStateConnecting::levelOfDebugMessage(const std::vector<std::uint8_t>& bytes) {
  // The blank marks a message without a type and matches no case, so such messages are logged at
  // trace level.
  switch (_extractDebugMessageType(bytes).value_or(' ')) {
    case 'D': return LogLevel::debug;
    case 'I': return LogLevel::info;
    case 'W': return LogLevel::warning;
    case 'E': return LogLevel::error;
    default: return LogLevel::trace;
  }
}

// Turns a raw message into one printable line: the bytes 65 10 27 become A\n\x1b. The backslash is
// doubled so that a literal one cannot be mistaken for the start of an escape.
std::string InternalTesmarStateConnecting::_escapeDebugBytes(const std::vector<std::uint8_t>& bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (std::uint8_t b : bytes) {
    switch (b) {
      case 10: text += "\\n"; break;
      case 9: text += "\\t"; break;
      case 13: text += "\\r"; break;
      case 92: text += "\\\\"; break;
      default:
        if (b < 32 || b > 126) {
          // Room for the backslash, the x, two digits and the terminator; a byte never needs more
          // than two hex digits.
          char hex[5];
          std::snprintf(hex, sizeof hex, "\\x%02x", b);
          text += hex;
        } else {
          text += static_cast<char>(b);
        }
    }
  }
  return text;
}

void InternalTesmarStateConnecting::start() {
  runDetached(init());  // runs on by itself and reports through the completer
}

// Joins the running attempt rather than starting another. Each caller gets a completer of its own,
// and a caller that comes after the end receives the stored result at once.
DeviceTask<ConnectCommandSuccess> InternalTesmarStateConnecting::connect() {
  // The device swaps this state for another before the attempt reports, so the coroutine has to
  // keep the object alive itself.
  auto self = shared_from_this();
  if (_result) co_return *_result;
  auto waiter = std::make_shared<Completer<ConnectResult>>();
  _waiting.push_back(waiter);
  auto pending = waiter->future();
  co_return co_await std::move(pending);
}

void InternalTesmarStateConnecting::complete(ConnectResult result) {
  // Stored before any waiter wakes, so a connect() made by resumed code finds the result and does
  // not queue up after the list was emptied.
  _result = result;
  for (auto& waiter : std::exchange(_waiting, {})) waiter->complete(result);
}

// Runs one attempt: open the sockets, attach the listeners, create the dispatcher, question the
// device, register the local ports and switch the state. A failure at any step inside the try
// block ends in the common cleanup below it.
QCoro::Task<> InternalTesmarStateConnecting::init() {
  auto self = shared_from_this();
  auto dev = device();
  if (!dev) co_return;
  const std::string ip = dev->ip();
  const std::string id = dev->id();
  const int commandPort = dev->commandPort();
  // With a static IP no app address is handed to the port opening.
  const std::optional<std::string> appIp = dev->usesStaticIp() ? std::nullopt : std::optional(dev->appIp());
  GlobalDeviceConnections* const connections = dev->hasConnections() ? &dev->connections() : nullptr;
  auto connection = std::make_shared<TesmarConnection>();
  std::weak_ptr<TesmarWifiDevice> weakDevice = dev;
  auto shared = _shared;
  // Lost before this attempt; the attempt's own closed connection does not make it lost.
  const bool lostBefore = shared->isLost();

  std::exception_ptr error;
  std::optional<SensorControllerFailure> failed;
  try {
    // Thrown inside the try block so that missing connections take the same cleanup and reporting
    // path as a network failure.
    if (!connections) throw ConnectStateError("The device was made without connections to connect through");
    auto opening = connections->openConnectionAndPortsForDevice(id, ip, appIp, commandPort);
    auto opened = co_await std::move(opening);
    // The ~ operator takes the value out of a successful result and raises a failure as
    // RaisedFailure, which the first handler below catches.
    SocketsAndPorts sockets = ~std::move(opened);

    // Must come before listenToLog(), which takes the socket from the shared state.
    shared->setLogSocket(std::move(sockets.logSocket));
    connection->logSubscription = listenToLog(shared, weakDevice, ip);
    connection->dataSubscription = listenToData(shared, dev, ip, std::move(sockets.dataSocket));
    connection->hostInterface = sockets.hostInterface;

    connection->dispatcher =
        CommandDispatcher::create(ip, std::move(sockets.tcpSocket), std::move(sockets.interfaceSocket), dev->clock());
    // The subscription is stored in the connection itself, so its handler may only hold the
    // connection weakly.
    std::weak_ptr<TesmarConnection> weakConnection = connection;
    GlobalDeviceConnections* ports = connections;
    connection->closedSubscription = connection->dispatcher->disposedStream().listen(
        [weakDevice, weakConnection, shared, ports](const DispatcherDisposed&) {
          auto device = weakDevice.lock();
          if (!device) return;
          // A connection that the device has already replaced by a newer one changes nothing.
          auto current = device->internalState()->connection();
          // After a reconnect the old dispatcher can still report its end; without this test that
          // late event would close the new connection's sockets and mark the device stale.
          if (current && current != weakConnection.lock()) return;
          device->log().debug("Interface socket closed for device " + device->deviceInfo() + ": ");
          shared->closeDataSocket();
          shared->closeLogSocket();
          shared->setLost(true);
          ports->removeDevicePorts(device->id());
          device->setDeviceState(std::make_shared<InternalTesmarDeviceStateStale>(weakDevice, shared));
        });

    auto& dispatcher = *connection->dispatcher;
    auto askingPorts = dispatcher.sendCommand(Commands::wifiCommunicationCommands().getPortNumbers);
    auto portsReply = co_await std::move(askingPorts);
    const PortNumbers devicePorts = ~std::move(portsReply);

    auto askingStatus = dispatcher.sendCommand(Commands::systemStatusCommands().getSystemStatus);
    auto statusReply = co_await std::move(askingStatus);
    const TesmarSystemStatus status = ~std::move(statusReply);
    // Every status other than ready counts as measuring.
    const bool measuring = status.measurementStatus != TesmarMeasurementStatus::ready;

    auto askingFirmware = dispatcher.sendCommand(Commands::deviceInfoCommands().getDeviceFirmwareVersion());
    auto firmwareReply = co_await std::move(askingFirmware);
    connection->firmwareVersion = ~std::move(firmwareReply);

    dispatcher.setDeviceInterfacePort(devicePorts.interfacePort);

    const int localDataPort = shared->dataReceiver() ? shared->dataReceiver()->localPort() : 0;
    const int localLogPort = shared->logSocket() ? shared->logSocket()->localPort() : 0;
    // Such firmware keeps sending to the ports it already knows. If it reports data port 5001 and
    // log port 5002, the attempt goes on only when the local sockets have exactly those numbers,
    // and nothing is registered.
    if (measuring && !connection->supports(FirmwareVersionFeatures::setPortsCommandDuringMeasurement)) {
      if (devicePorts.dataPort != localDataPort || devicePorts.logPort != localLogPort) {
        throw ConnectStateError("Measuring firmware cannot update UDP ports and the previous ports are unavailable");
      }
    } else {
      // The device's own interface port is sent back unchanged; only the data and log ports are
      // replaced by the local ones.
      auto registering = dispatcher.sendCommand(Commands::wifiCommunicationCommands().setPortNumbers(
          PortNumbers{devicePorts.interfacePort, localDataPort, localLogPort}));
      auto registered = co_await std::move(registering);
      ~std::move(registered);
      dev->log().debug("Registered UDP measurement port " + std::to_string(localDataPort) +
                       " while measuring=" + (measuring ? "true" : "false"));
    }

    std::shared_ptr<InternalTesmarDeviceState> next;
    if (measuring) {
      next = std::make_shared<InternalTesmarDeviceStateMeasuring>(weakDevice, shared, connection);
    } else {
      next = std::make_shared<InternalTesmarDeviceStateConnected>(weakDevice, shared, connection);
    }
    shared->setLost(false);
    // The state is switched before the waiters wake, since the static IP connect() asks the
    // device's current state for the name as soon as it resumes.
    dev->setDeviceState(next);
    complete(Success(ConnectCommandSuccess::connected));
    co_return;
  } catch (const RaisedFailure& raised) {
    // A typed failure keeps its own value as the cause; a raised value of another type falls back
    // to the exception.
    if (auto value = raised.valueAs<SensorControllerFailure>()) failed = *value;
    error = std::current_exception();
  } catch (...) {
    error = std::current_exception();
  }

  const FailureCause cause = failed ? FailureCause::of(*failed) : FailureCause::fromException(error);
  dev->log().warning("Failed to connect to device: " + cause.text(), {.stackTrace = StackTrace::current()});
  if (connections) connections->removeDevicePorts(id);
  if (connection->dispatcher) {
    // The copy holds the dispatcher while dispose() runs, because the closed handler above may
    // react to it and change the device's state.
    auto dispatcher = connection->dispatcher;
    dispatcher->dispose("Failed to connect to device " + ip + " in state connecting by init()");
  }
  connection->dataSubscription.cancel();
  connection->logSubscription.cancel();
  // Sockets of a failure before the dispatcher existed.
  shared->closeDataSocket();
  // Closing twice does no harm: the closed handler may have done it already, and an empty holder
  // is left alone.
  shared->closeLogSocket();
  WifiSensorControllerFailure failure("Failed to connect to device", cause);
  // Undoes the true that the closed handler may have set when this attempt's own dispatcher was
  // disposed.
  shared->setLost(lostBefore);
  // A device that was connected or lost before goes back to stale; only one that never was returns
  // to available.
  if (shared->wasConnected() || lostBefore) {
    dev->setDeviceState(std::make_shared<InternalTesmarDeviceStateStale>(weakDevice, shared));
  } else {
    dev->setDeviceState(std::make_shared<InternalTesmarDeviceStateAvailable>(weakDevice, shared));
  }
  complete(Failure(failure));
}

}  // namespace quantorium
