#pragma once
// Opens the network resources of one device connection and keeps the program's bookkeeping of
// the local UDP ports: the TCP command connection from the local interface that reaches the
// device, and three UDP sockets on that interface (interface, data, log). A device keeps its port
// numbers for the life of the process, since measuring firmware may be unable to learn new ones.
//
// Ports for index i: interface 5000 + 2i, data 3000 + 2i, log 3001 + 2i.
//
// Thread contract: the owner's event loop. The maps change only between awaits.

#include <QCoro/QCoroTask>

#include <QAbstractSocket>
#include <QTcpSocket>
#include <QUdpSocket>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "foundation/async.h"
#include "foundation/clock.h"
#include "foundation/logger.h"
#include "domain/tesmar_device.h"
#include "link/protocol/commands.h"
#include "link/transport/network_interfaces.h"

namespace quantorium {

class MeasurementReceiving;

struct TcpConnection {
  std::unique_ptr<QTcpSocket> socket;
  std::string hostInterface;
};

struct BoundUdpPorts {
  std::unique_ptr<QUdpSocket> interfaceSocket;
  std::unique_ptr<QUdpSocket> dataSocket;
  std::unique_ptr<QUdpSocket> logSocket;
  PortNumbers ports;
};

struct SocketsAndPorts {
  std::unique_ptr<QTcpSocket> tcpSocket;
  std::unique_ptr<QUdpSocket> interfaceSocket;
  std::unique_ptr<QUdpSocket> dataSocket;
  std::unique_ptr<QUdpSocket> logSocket;
  std::string hostInterface;
};

// A TCP connect that failed, with the socket's own error kind.
class TcpConnectError : public std::runtime_error {
 public:
  TcpConnectError(QAbstractSocket::SocketError code, const std::string& text) : std::runtime_error(text), _code(code) {}
  QAbstractSocket::SocketError code() const { return _code; }

 private:
  QAbstractSocket::SocketError _code;
};

// What the log tells about a failed TCP connect, by the socket's error kind alone.
enum class ConnectErrorAdvice { refused, unreachable, other };
ConnectErrorAdvice connectErrorAdvice(QAbstractSocket::SocketError kind);

// base * 2^attempt in whole milliseconds; 0 from attempt 64 on; a negative attempt throws
// std::invalid_argument.
std::chrono::milliseconds exponentialBackoffDelay(int attempt,
                                                  std::chrono::milliseconds base = std::chrono::milliseconds(100));

// At most two attempts: after a throwing first one, waits exponentialBackoffDelay(0) and tries
// again; a second throw passes on.
template <class T>
QCoro::Task<T> retryOnException(std::function<QCoro::Task<T>()> action, Clock& clock = Clock::system()) {
  bool failed = false;
  try {
    auto attempt = action();
    co_return co_await std::move(attempt);
  } catch (...) {
    failed = true;
  }
  (void)failed;
  auto pause = sleepFor(clock, std::chrono::duration_cast<Duration>(exponentialBackoffDelay(0)));
  co_await std::move(pause);
  auto retry = action();
  co_return co_await std::move(retry);
}

class GlobalDeviceConnections {
 public:
  static constexpr std::chrono::seconds kTcpConnectTimeout{10};
  static constexpr int kBindAttempts = 100;
  static constexpr std::chrono::milliseconds kBindRetryPause{100};
  static constexpr int kUdpTimeToLive = 64;

  // receiving: what the devices' data receivers share (one receive thread, one wake-up of this
  // thread).
  GlobalDeviceConnections(std::shared_ptr<NetworkInterfaceRepository> interfaces,
                          std::shared_ptr<MeasurementReceiving> receiving, Clock& clock = Clock::system(),
                          int firstPortIndex = 0);

  static PortNumbers portsForIndex(int index);

  DeviceTask<SocketsAndPorts> openConnectionAndPortsForDevice(std::string deviceId, std::string ip,
                                                              std::optional<std::string> savedInterface,
                                                              int commandPort);
  DeviceTask<TcpConnection> openTCPConnectionForDevice(std::string ip, std::optional<std::string> savedInterface,
                                                       int commandPort);
  DeviceTask<BoundUdpPorts> bindUdpPortsForDevice(std::string deviceId, std::string hostInterface);
  // Ends the reservation; the history keeps the numbers for the next connect of the same id.
  void removeDevicePorts(const std::string& deviceId);
  // Moves the reservation and history entries of oldId to newId when the two differ.
  void resolveDeviceId(const std::string& newId, const std::string& oldId);

  const std::map<std::string, PortNumbers>& reservedPorts() const { return _devicePortsById; }
  const std::map<std::string, PortNumbers>& portHistory() const { return _devicePortsHistoryById; }
  int portIndex() const { return _portIndex; }

  NetworkInterfaceRepository& networkInterfaceRepository() { return *_interfaces; }
  std::shared_ptr<NetworkInterfaceRepository> sharedNetworkInterfaceRepository() const { return _interfaces; }
  Clock& clock() const { return _clock; }
  MeasurementReceiving& measurementReceiving() const { return *_receiving; }

 private:
  QCoro::Task<std::unique_ptr<QTcpSocket>> connectOnce(std::string ip, int commandPort, std::string host);
  void logConnectError(const std::string& ip, std::exception_ptr error);
  PortNumbers nextPorts();

  std::shared_ptr<NetworkInterfaceRepository> _interfaces;
  std::shared_ptr<MeasurementReceiving> _receiving;
  Clock& _clock;
  int _portIndex;
  std::map<std::string, PortNumbers> _devicePortsById;
  std::map<std::string, PortNumbers> _devicePortsHistoryById;
  PrefixLogger _log;
};

}  // namespace quantorium
