/*
 * Opens what a device connection needs, one TCP socket for commands and three UDP sockets, and
 * keeps track of which UDP ports belong to which device. openConnectionAndPortsForDevice leads: it
 * connects TCP first, because that settles the host address the UDP sockets bind to. Failed
 * connects travel as exceptions inside the retries and leave as a failed result. Two maps share
 * the port bookkeeping: one holds the ports in use, the other remembers the last ones bound for a
 * device id, so that a reconnect asks for the same again. A set stays reserved until
 * removeDevicePorts is called.
 */
#include "link/device/global_device_connections.h"

#include <QPointer>

#include <netinet/in.h>
#include <sys/socket.h>

#include "foundation/named_loggers.h"
#include "link/transport/command_dispatcher.h"
#include "foundation/completer.h"
#include "link/protocol/status_commands.h"
#include "foundation/async.h"

namespace quantorium {

namespace {

std::string portsText(const PortNumbers& p) {
  return "interfacePort: " + std::to_string(p.interfacePort) + ", dataPort: " + std::to_string(p.dataPort) +
         ", logPort: " + std::to_string(p.logPort);
}

std::string mapText(const std::map<std::string, PortNumbers>& map) {
  std::string text = "{";
  bool first = true;
  for (const auto& [id, ports] : map) {
    text += (first ? "" : ", ") + id + ": " + ports.toString();
    first = false;
  }
  return text + "}";
}

// Deleted from the event loop: the coroutine may have been resumed inside one of its signals.
void dropLater(std::unique_ptr<QTcpSocket>& socket) {
  // Aborting closes the connection now, while the object waits for deletion. release() leaves the
  // caller's pointer null, so a second call returns here.
  if (!socket) return;
  socket->abort();
  socket.release()->deleteLater();
}

std::string errorText(std::exception_ptr error) { return FailureCause::fromException(error).text(); }

// Exclusive bind: a port another socket holds is a failed attempt, never a shared port whose
// datagrams the kernel would split between two receivers.
void bindUdp(QUdpSocket& socket, const QHostAddress& host, int port) {
  if (!socket.bind(host, static_cast<quint16>(port), QAbstractSocket::DontShareAddress)) {
    throw std::runtime_error("Cannot bind UDP port " + std::to_string(port) + " on " + host.toString().toStdString() +
                             ": " + socket.errorString().toStdString());
  }
  const int ttl = GlobalDeviceConnections::kUdpTimeToLive;
  ::setsockopt(static_cast<int>(socket.socketDescriptor()), IPPROTO_IP, IP_TTL, &ttl, sizeof ttl);
}

}  // namespace

// Doubles per attempt, counted from 0: with a base of 100 ms attempt 0 waits 100 ms and attempt 3
// waits 100 * 8 = 800 ms.
std::chrono::milliseconds exponentialBackoffDelay(int attempt, std::chrono::milliseconds base) {
  if (attempt < 0) throw std::invalid_argument("attempt must not be negative: " + std::to_string(attempt));
  // Shifting a 64-bit value by 64 or more is undefined in C++, so such attempts give a delay of
  // zero instead.
  if (attempt >= 64) return std::chrono::milliseconds(0);
  return base * (std::int64_t{1} << attempt);
}

GlobalDeviceConnections::GlobalDeviceConnections(std::shared_ptr<NetworkInterfaceRepository> interfaces,
                                                 std::shared_ptr<MeasurementReceiving> receiving, Clock& clock,
                                                 int firstPortIndex)
    : _interfaces(std::move(interfaces)),
      _receiving(std::move(receiving)),
      _clock(clock),
      _portIndex(firstPortIndex),
      _log("GlobalDeviceConnections: ", tesmarCommunicationLog()) {}

// Index 0 gives 5000, 3000 and 3001, index 1 gives 5002, 3002 and 3003. The step of two leaves
// room for the data and log pair, and the sets do not overlap for indices 0 to 999.
PortNumbers GlobalDeviceConnections::portsForIndex(int index) {
  return PortNumbers{5000 + 2 * index, 3000 + 2 * index, 3001 + 2 * index};
}

PortNumbers GlobalDeviceConnections::nextPorts() { return portsForIndex(_portIndex++); }

DeviceTask<SocketsAndPorts> GlobalDeviceConnections::openConnectionAndPortsForDevice(
    std::string deviceId, std::string ip, std::optional<std::string> savedInterface, int commandPort) {
  auto opening = openTCPConnectionForDevice(ip, savedInterface, commandPort);
  auto opened = co_await std::move(opening);
  if (opened.isFailure()) co_return Failure(*opened.failure());
  TcpConnection tcp = std::move(opened).value();

  // Ports are booked under the device id, so an empty one is asked for first, over the connection
  // just opened. If the device gives no id, the work goes on and the ports are booked under the
  // empty id until resolveDeviceId moves them.
  if (deviceId.empty()) {
    _log.debug("Device ID is empty, fetching device ID for " + ip + " before binding UDP ports");
    auto asking = CommandDispatcher::sendSingleTcpCommand(Commands::deviceInfoCommands().getDeviceId, *tcp.socket, _clock);
    auto answer = co_await std::move(asking);
    if (answer.isSuccess()) {
      deviceId = answer.value();
    } else {
      _log.warning("Failed to fetch device ID for " + ip + " before binding UDP ports: " + answer.toString());
    }
    // The connection used for the question is closed before a new one is opened. Passing its host
    // address as the saved interface keeps the second connection on the same interface.
    dropLater(tcp.socket);
    auto reopening = openTCPConnectionForDevice(ip, tcp.hostInterface, commandPort);
    auto reopened = co_await std::move(reopening);
    if (reopened.isFailure()) co_return Failure(*reopened.failure());
    tcp = std::move(reopened).value();
  }

  auto binding = bindUdpPortsForDevice(deviceId, tcp.hostInterface);
  auto bound = co_await std::move(binding);
  if (bound.isFailure()) {
    dropLater(tcp.socket);
    co_return Failure(*bound.failure());
  }
  BoundUdpPorts udp = std::move(bound).value();
  co_return Success(SocketsAndPorts{std::move(tcp.socket), std::move(udp.interfaceSocket), std::move(udp.dataSocket),
                                    std::move(udp.logSocket), tcp.hostInterface});
}

QCoro::Task<std::unique_ptr<QTcpSocket>> GlobalDeviceConnections::connectOnce(std::string ip, int commandPort,
                                                                             std::string host) {
  auto socket = std::make_unique<QTcpSocket>();
  // Binding to the host address with port 0 fixes the address the connection leaves from and lets
  // the system choose the port.
  if (!socket->bind(QHostAddress(QString::fromStdString(host)), 0)) {
    const auto code = socket->error();
    const std::string text = socket->errorString().toStdString();
    dropLater(socket);
    throw TcpConnectError(code, "Cannot use " + host + " as source address: " + text);
  }
  // -1 when connected, else the socket error.
  Completer<int> outcome;
  // Handlers are connected before connectToHost(), so that an outcome reported early is not
  // missed. They hold copies of the Completer, not references into this frame.
  QTcpSocket* raw = socket.get();
  const auto onConnected = QObject::connect(raw, &QTcpSocket::connected, raw, [outcome]() mutable { outcome.complete(-1); });
  const auto onError = QObject::connect(raw, &QTcpSocket::errorOccurred, raw,
                                        [outcome](QAbstractSocket::SocketError e) mutable { outcome.complete(e); });
  raw->connectToHost(QString::fromStdString(ip), static_cast<quint16>(commandPort));
  auto waiting = withTimeout(_clock, std::chrono::duration_cast<Duration>(kTcpConnectTimeout), outcome);
  const auto result = co_await std::move(waiting);
  QObject::disconnect(onConnected);
  QObject::disconnect(onError);
  // No value means that the time ran out. It is thrown as SocketTimeoutError, which
  // connectErrorAdvice puts with the unreachable hosts.
  if (!result) {
    dropLater(socket);
    throw TcpConnectError(QAbstractSocket::SocketTimeoutError, "Connection timed out");
  }
  if (*result != -1) {
    const std::string text = socket->errorString().toStdString();
    const auto code = static_cast<QAbstractSocket::SocketError>(*result);
    dropLater(socket);
    throw TcpConnectError(code, text);
  }
  co_return std::move(socket);
}

ConnectErrorAdvice connectErrorAdvice(QAbstractSocket::SocketError kind) {
  switch (kind) {
    case QAbstractSocket::ConnectionRefusedError:
      return ConnectErrorAdvice::refused;
    // Our own limit, and the system's time-out and unreachable hosts or networks, which the
    // socket reports as a network error.
    case QAbstractSocket::SocketTimeoutError:
    case QAbstractSocket::NetworkError:
      return ConnectErrorAdvice::unreachable;
    default:
      return ConnectErrorAdvice::other;
  }
}

void GlobalDeviceConnections::logConnectError(const std::string& ip, std::exception_ptr error) {
  try {
    // Rethrown to get the concrete type back out of the exception_ptr. Refused and unreachable
    // return after their advice; another socket error breaks out of the switch to the general
    // message, and other exceptions go to the last handler.
    std::rethrow_exception(error);
  } catch (const TcpConnectError& e) {
    // Matched by the socket's error kind, not by one platform's errno.
    switch (connectErrorAdvice(e.code())) {
      case ConnectErrorAdvice::refused:
        _log.error(
            "The device refuses the connection. The device might not be setup for tcp (upload .tcp file). Or more than "
            "one device tries to open a connection to the device. Or the firmware does not support tcp.");
        _log.debug("To enable tcp, upload the marker file \".tcp\": HTTP POST to http://" + ip +
                   "/upload_file?filename=%2Etcp with the body \"true\"");
        return;
      case ConnectErrorAdvice::unreachable:
        _log.error("(" + ip + " the device is not reachable in the network");
        return;
      case ConnectErrorAdvice::other:
        break;
    }
    _log.error("Failed to open TCP connection to device: " + std::string(e.what()), {.stackTrace = StackTrace::current()});
  } catch (...) {
    _log.error("Failed to open TCP connection to device: " + errorText(error), {.stackTrace = StackTrace::current()});
  }
}

DeviceTask<TcpConnection> GlobalDeviceConnections::openTCPConnectionForDevice(std::string ip,
                                                                             std::optional<std::string> savedInterface,
                                                                             int commandPort) {
  const auto interfaces = _interfaces->listInfo();
  std::optional<std::string> host;
  // An empty saved interface counts as none. A saved one must be among the addresses present now;
  // if it is not, the call fails rather than choosing another interface.
  const bool saved = savedInterface && !savedInterface->empty();
  if (saved) {
    for (const auto& interface : interfaces) {
      for (const auto& address : interface.addresses) {
        if (address.toString().toStdString() == *savedInterface) host = *savedInterface;
      }
    }
  } else {
    host = findMatchingInterfaceInfo(ip, interfaces);
  }
  if (!host) {
    const std::string message =
        saved ? "Saved interface " + *savedInterface + " for " + ip + " is unavailable" : "Failed to find matching interface";
    co_return Failure(WifiSensorControllerFailure(message, FailureCause::of(std::string("No matching interface"))));
  }
  _log.debug("Opening TCP connection to " + ip + ":" + std::to_string(commandPort) + " using " + *host);

  std::exception_ptr error;
  std::unique_ptr<QTcpSocket> socket;
  try {
    std::function<QCoro::Task<std::unique_ptr<QTcpSocket>>()> attempt = [this, ip, commandPort, h = *host]() {
      return connectOnce(ip, commandPort, h);
    };
    auto connecting = retryOnException(std::move(attempt), _clock);
    socket = co_await std::move(connecting);
  } catch (...) {
    error = std::current_exception();
  }
  if (error) {
    logConnectError(ip, error);
    co_return Failure(WifiSensorControllerFailure("Failed to open TCP connection to device: " + errorText(error),
                                                  FailureCause::fromException(error)));
  }
  // Turns off the batching of small writes (TCP_NODELAY), so that a short command is sent without
  // waiting for more data.
  socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
  co_return Success(TcpConnection{std::move(socket), *host});
}

DeviceTask<BoundUdpPorts> GlobalDeviceConnections::bindUdpPortsForDevice(std::string deviceId, std::string hostInterface) {
  // One set per device id at a time: removeDevicePorts has to be called before the same id can
  // bind again.
  if (auto it = _devicePortsById.find(deviceId); it != _devicePortsById.end()) {
    _log.error("Trying to bind UDP ports for device " + deviceId + ", but it already has assigned ports: " +
               it->second.toString());
    co_return Failure(WifiSensorControllerFailure("UDP ports are already assigned for device " + deviceId,
                                                  FailureCause::of(std::string("UDP ports already assigned"))));
  }
  const auto historic = _devicePortsHistoryById.find(deviceId);
  // A new index is used up here only for an id without history.
  PortNumbers ports = historic != _devicePortsHistoryById.end() ? historic->second : nextPorts();
  const QHostAddress host(QString::fromStdString(hostInterface));
  // Either all three ports are bound or the whole set is given up. With ports 5000, 3000 and 3001
  // from the history and the counter at 2, a taken 3001 closes all three sockets, and the next try
  // uses 5004, 3004 and 3005.
  for (int attempt = 0; attempt < kBindAttempts; ++attempt) {
    BoundUdpPorts bound{std::make_unique<QUdpSocket>(), std::make_unique<QUdpSocket>(), std::make_unique<QUdpSocket>(),
                        ports};
    std::string failure;
    try {
      bindUdp(*bound.interfaceSocket, host, ports.interfacePort);
      bindUdp(*bound.dataSocket, host, ports.dataPort);
      bindUdp(*bound.logSocket, host, ports.logPort);
    } catch (const std::exception& e) {
      failure = e.what();
    }
    // An empty text stands for success, as bindUdp's messages start with fixed words and are not
    // empty. Both maps are written only now, so a failed set leaves no trace in them.
    if (failure.empty()) {
      _devicePortsById[deviceId] = ports;
      _devicePortsHistoryById[deviceId] = ports;
      _log.debug("Bind to UDP ports successful: for host: " + hostInterface + ", deviceId: " + deviceId + ", " +
                 portsText(ports));
      co_return Success(std::move(bound));
    }
    _log.debug("Bind to UDP ports failed: " + failure);
    for (auto* socket : {bound.interfaceSocket.get(), bound.dataSocket.get(), bound.logSocket.get()}) socket->close();
    ports = nextPorts();
    auto pause = sleepFor(_clock, std::chrono::duration_cast<Duration>(kBindRetryPause));
    co_await std::move(pause);
  }
  _log.error("Failed to bind to UDP ports after " + std::to_string(kBindAttempts) + " attempts for " + deviceId + ".");
  co_return Failure(WifiSensorControllerFailure("Failed to bind to UDP ports",
                                                FailureCause::of(std::string("Failed to bind to UDP ports"))));
}

// Releases the booking and nothing else: the sockets belong to whoever received them. The history
// entry stays, so that the next bind for this id tries the same ports first; an unknown id is
// harmless.
void GlobalDeviceConnections::removeDevicePorts(const std::string& deviceId) {
  if (auto it = _devicePortsHistoryById.find(deviceId); it != _devicePortsHistoryById.end()) {
    _log.debug("Releasing UDP ports for device " + deviceId + ": " + portsText(it->second));
  }
  _devicePortsById.erase(deviceId);
  _log.debug("Current reserved UDP ports: " + mapText(_devicePortsById) + "\nCurrent port history: " +
             mapText(_devicePortsHistoryById));
}

void GlobalDeviceConnections::resolveDeviceId(const std::string& newId, const std::string& oldId) {
  if (newId == oldId) return;
  // Both maps have to move together; otherwise a reconnect under the new id would not find its old
  // ports. An id missing from a map is skipped.
  for (auto* map : {&_devicePortsById, &_devicePortsHistoryById}) {
    auto node = map->extract(oldId);
    if (node.empty()) continue;
    node.key() = newId;
    // Assigns because a plain insert would leave an entry already stored under newId in place;
    // here the ports of oldId win.
    map->insert_or_assign(newId, node.mapped());
  }
}

}  // namespace quantorium
