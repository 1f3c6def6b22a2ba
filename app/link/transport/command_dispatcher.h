#pragma once
// One per connected device: owns the TCP command connection and the local UDP socket for UDP
// commands, runs one exchange at a time (TCP command, UDP command or a queued job such as a file
// transfer), turns every reply into a Result, and disposes itself when either socket goes away,
// telling its owner through disposedStream().
//
// Thread contract: everything runs on the owner's event loop; no locks. Create it with create():
// running exchanges keep it alive.

#include <QCoro/QCoroTask>

#include <QHostAddress>
#include <QPointer>
#include <QTcpSocket>
#include <QUdpSocket>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "foundation/clock.h"
#include "foundation/logger.h"
#include "foundation/result.h"
#include "foundation/stream.h"
#include "domain/sensor_controller_failure.h"
#include "foundation/async_queue.h"
#include "link/protocol/command_frame.h"

namespace quantorium {

// A datagram of the UDP command socket with the local time its read event was handled.
struct UdpDatagram {
  Bytes bytes;
  SystemTime receivedAt;
};

template <class T>
struct UdpReply {
  T value;
  SystemTime receivedAt;
};

struct DispatcherDisposed {};

// The errors an exchange can end with; their texts reach the failure's error.
class ExchangeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
class ExchangeTimeout : public ExchangeError {
 public:
  using ExchangeError::ExchangeError;
};
class ExchangeSocketError : public ExchangeError {
 public:
  using ExchangeError::ExchangeError;
};
// Writing the request failed.
class ExchangeSendError : public ExchangeSocketError {
 public:
  using ExchangeSocketError::ExchangeSocketError;
};

class CommandDispatcher : public std::enable_shared_from_this<CommandDispatcher> {
 public:
  static constexpr std::chrono::seconds kTcpResponseTimeout{60};
  static constexpr std::chrono::seconds kUdpResponseTimeout{1};
  static constexpr int kUdpMaxRetries = 10;
  static constexpr std::chrono::seconds kSingleTcpCommandTimeout{10};
  static constexpr int kDefaultDeviceInterfacePort = 5000;

  // host: the device's IP address literal. The sockets are connected (TCP) and bound (UDP).
  static std::shared_ptr<CommandDispatcher> create(std::string host, std::unique_ptr<QTcpSocket> tcpSocket,
                                                   std::unique_ptr<QUdpSocket> udpInterfaceSocket,
                                                   Clock& clock = Clock::system());
  ~CommandDispatcher();
  CommandDispatcher(const CommandDispatcher&) = delete;
  CommandDispatcher& operator=(const CommandDispatcher&) = delete;

  const std::string& host() const { return _host; }
  int deviceInterfacePort() const { return _deviceInterfacePort; }
  void setDeviceInterfacePort(int port) { _deviceInterfacePort = port; }
  bool isDisposed() const { return _isDisposed; }
  const AsyncQueue& queue() const { return _queue; }

  // One queued TCP exchange.
  template <class T>
  QCoro::Task<Result<SensorControllerFailure, T>> sendCommand(const Command<T>& command) {
    return sendCommandImpl<T>(command.toString(), command.request(), command.response());
  }

  // One queued UDP exchange; the value comes with the local time its reply was read.
  template <class T>
  QCoro::Task<Result<SensorControllerFailure, UdpReply<T>>> sendUdpCommand(const Command<T>& command) {
    return sendUdpCommandImpl<T>(command.toString(), command.request(), command.response());
  }

  // Runs a job that returns its own Result in turn with the commands; a job that never ran because
  // the queue was cleared gives a Failure without value.
  template <class F, class T>
  QCoro::Task<Result<F, T>> addToQueue(std::function<QCoro::Task<Result<F, T>>()> job) {
    auto self = shared_from_this();
    auto queued = self->_queue.add<Result<F, T>>(std::move(job));
    auto result = co_await std::move(queued);
    if (!result) co_return Failure();
    co_return std::move(*result);
  }

  // One exchange over a connected socket without a dispatcher (the connection set-up), 10 s limit.
  // The socket stays open.
  template <class T>
  static QCoro::Task<Result<SensorControllerFailure, T>> sendSingleTcpCommand(const Command<T>& command,
                                                                              QTcpSocket& socket,
                                                                              Clock& clock = Clock::system()) {
    return sendSingleTcpCommandImpl<T>(command.toString(), command.request(), command.response(),
                                       QPointer<QTcpSocket>(&socket), clock);
  }

  // Idempotent: destroys the TCP connection, closes the UDP socket, clears the queue, signals once.
  void dispose(const std::string& reason);

  Stream<UdpDatagram> udpInterfaceStream() const { return _udpInterfaceStream.stream(); }
  Stream<DispatcherDisposed> disposedStream() const { return _disposedStream.stream(); }

 private:
  CommandDispatcher(std::string host, std::unique_ptr<QTcpSocket> tcpSocket,
                    std::unique_ptr<QUdpSocket> udpInterfaceSocket, Clock& clock);
  void wire();
  Logger& log();

  QCoro::Task<Bytes> tcpExchange(std::string print, CommandRequest request);
  QCoro::Task<UdpDatagram> udpExchange(std::string print, CommandRequest request);
  void readUdpDatagrams();

  // Bytes of chunks until one reply is complete: null while more are needed.
  struct ReplyAssembler {
    Bytes buffer;
    std::optional<std::size_t> expectedTotal;
    // Throws ExchangeError when the first chunk has no valid header.
    bool add(const Bytes& request, const Bytes& chunk);
  };

  void logExchangeError(const std::string& what, const std::string& print, std::exception_ptr error);
  static std::string errorText(std::exception_ptr error);

  template <class T>
  QCoro::Task<Result<SensorControllerFailure, T>> sendCommandImpl(std::string print, CommandRequest request,
                                                                  CommandResponse<T> response) {
    auto self = shared_from_this();
    std::exception_ptr error;
    try {
      std::function<QCoro::Task<Bytes>()> exchange = [self, print, request]() {
        return self->tcpExchange(print, request);
      };
      auto queued = self->_queue.add<Bytes>(std::move(exchange));
      auto bytes = co_await std::move(queued);
      if (!bytes) co_return Failure();
      self->log().trace("tcp response command: " + print + " buffer: " + bytesToText(*bytes));
      auto parsed = commandResponseParser(response, *bytes);
      if (parsed.isSuccess()) co_return Success(std::move(parsed).value());
      co_return Failure(WifiSensorControllerFailure("Command response was an error", FailureCause::of(*parsed.failure())));
    } catch (...) {
      error = std::current_exception();
    }
    self->logExchangeError("Error in sendCommand", print, error);
    co_return Failure(WifiSensorControllerFailure("Error in sendCommand", FailureCause::fromException(error)));
  }

  template <class T>
  QCoro::Task<Result<SensorControllerFailure, UdpReply<T>>> sendUdpCommandImpl(std::string print,
                                                                               CommandRequest request,
                                                                               CommandResponse<T> response) {
    auto self = shared_from_this();
    std::exception_ptr error;
    try {
      std::function<QCoro::Task<UdpDatagram>()> exchange = [self, print, request]() {
        return self->udpExchange(print, request);
      };
      auto queued = self->_queue.add<UdpDatagram>(std::move(exchange));
      auto datagram = co_await std::move(queued);
      if (!datagram) co_return Failure();
      self->log().trace("udp response command: " + print + " buffer: " + bytesToText(datagram->bytes));
      auto parsed = commandResponseParser(response, datagram->bytes);
      if (parsed.isSuccess()) co_return Success(UdpReply<T>{std::move(parsed).value(), datagram->receivedAt});
      co_return Failure(WifiSensorControllerFailure("Command response was an error", FailureCause::of(*parsed.failure())));
    } catch (...) {
      error = std::current_exception();
    }
    self->logExchangeError("Error in send udp command", print, error);
    co_return Failure(WifiSensorControllerFailure("Error in send udp command", FailureCause::fromException(error)));
  }

  // Collects one reply straight from the socket's signals; the error text says why it ended.
  static QCoro::Task<Bytes> singleTcpExchange(std::string print, Bytes packet, QPointer<QTcpSocket> socket,
                                              Clock& clock);

  template <class T>
  static QCoro::Task<Result<SensorControllerFailure, T>> sendSingleTcpCommandImpl(std::string print,
                                                                                  CommandRequest request,
                                                                                  CommandResponse<T> response,
                                                                                  QPointer<QTcpSocket> socket,
                                                                                  Clock& clock) {
    std::exception_ptr error;
    std::string message;
    Bytes packet;
    try {
      packet = commandPacketBytesFrom(request);
    } catch (...) {
      error = std::current_exception();
    }
    if (error) {
      logSingleCommandError("Unexpected error while sending TCP command", print, error);
      co_return Failure(
          WifiSensorControllerFailure("Unexpected error while sending TCP command", FailureCause::fromException(error)));
    }
    try {
      auto exchange = singleTcpExchange(print, std::move(packet), socket, clock);
      const Bytes bytes = co_await std::move(exchange);
      auto parsed = commandResponseParser(response, bytes);
      if (parsed.isSuccess()) co_return Success(std::move(parsed).value());
      co_return Failure();
    } catch (const ExchangeTimeout&) {
      error = std::current_exception();
      message = "TCP command timed out";
    } catch (const ExchangeSendError&) {
      error = std::current_exception();
      message = "Socket error while sending TCP command";
    } catch (...) {
      error = std::current_exception();
      message = "Failed to receive TCP command response";
    }
    logSingleCommandError(message, print, error);
    co_return Failure(WifiSensorControllerFailure(message, FailureCause::fromException(error)));
  }
  static void logSingleCommandError(const std::string& message, const std::string& print, std::exception_ptr error);

  std::string _host;
  QHostAddress _hostAddress;
  // Raw Qt objects: deleted later so that a socket is never destroyed inside its own signal.
  QPointer<QTcpSocket> _tcpSocket;
  QPointer<QUdpSocket> _udpInterfaceSocket;
  Clock& _clock;
  int _deviceInterfacePort = kDefaultDeviceInterfacePort;
  bool _isDisposed = false;
  AsyncQueue _queue;
  std::unique_ptr<Logger> _log;
  StreamController<Bytes> _tcpInterfaceStream;
  StreamController<UdpDatagram> _udpInterfaceStream;
  StreamController<DispatcherDisposed> _disposedStream;
  std::vector<QMetaObject::Connection> _connections;
  Bytes _datagramBuffer;
};

}  // namespace quantorium
