/*
 * Sends command packets to one device over TCP or UDP and pairs each with its reply. Socket
 * signals feed incoming bytes into internal streams; an exchange subscribes to its stream, writes
 * the packet and waits until a reply, the stream's closing or the time limit ends the wait. The
 * queue runs one exchange at a time, so whatever arrives meanwhile counts as the answer to the
 * current request. A lost socket or a timed-out exchange leads to dispose(), which closes the
 * streams. singleTcpExchange uses no dispatcher state and listens to the given socket directly.
 */
#include "link/transport/command_dispatcher.h"

#include <QObject>
#include <QTimer>

#include "foundation/async.h"
#include "foundation/named_loggers.h"
#include "foundation/completer.h"

namespace quantorium {

namespace {

std::exception_ptr closedBeforeReply() {
  return std::make_exception_ptr(ExchangeSocketError("Socket closed before full response was received"));
}

Bytes toBytes(const QByteArray& data) { return Bytes(data.begin(), data.end()); }

}  // namespace

std::shared_ptr<CommandDispatcher> CommandDispatcher::create(std::string host, std::unique_ptr<QTcpSocket> tcpSocket,
                                                             std::unique_ptr<QUdpSocket> udpInterfaceSocket,
                                                             Clock& clock) {
  std::shared_ptr<CommandDispatcher> dispatcher(
      new CommandDispatcher(std::move(host), std::move(tcpSocket), std::move(udpInterfaceSocket), clock));
  // Has to follow construction: wire() calls weak_from_this(), which is empty until a shared_ptr
  // owns the object, and with an empty pointer no handler would ever find the dispatcher.
  dispatcher->wire();
  return dispatcher;
}

// Takes the sockets out of their unique_ptrs, so from here on the destructor must free them.
// _hostAddress is built from _host and relies on _host being declared first.
CommandDispatcher::CommandDispatcher(std::string host, std::unique_ptr<QTcpSocket> tcpSocket,
                                     std::unique_ptr<QUdpSocket> udpInterfaceSocket, Clock& clock)
    : _host(std::move(host)),
      _hostAddress(QString::fromStdString(_host)),
      _tcpSocket(tcpSocket.release()),
      _udpInterfaceSocket(udpInterfaceSocket.release()),
      _clock(clock),
      _queue(clock) {}

// Handlers are disconnected first, because abort() and close() emit signals of their own.
// deleteLater() leaves the deletion to the event loop, so this may run inside a signal of one of
// the sockets.
CommandDispatcher::~CommandDispatcher() {
  for (const auto& connection : _connections) QObject::disconnect(connection);
  if (_tcpSocket) {
    _tcpSocket->abort();
    _tcpSocket->deleteLater();
  }
  if (_udpInterfaceSocket) {
    _udpInterfaceSocket->close();
    _udpInterfaceSocket->deleteLater();
  }
}

// Built on first use and then kept, so the prefix shows the local port as it was at that moment.
Logger& CommandDispatcher::log() {
  if (!_log) {
    const std::string port = _tcpSocket ? std::to_string(_tcpSocket->localPort()) : std::string("?");
    _log = std::make_unique<PrefixLogger>("(" + _host + ":" + port + ") ", tesmarCommunicationLog());
  }
  return *_log;
}

void CommandDispatcher::wire() {
  // Handlers hold a weak pointer: a strong one would keep the dispatcher alive as long as the
  // connections exist, and the destructor that removes them would not run.
  std::weak_ptr<CommandDispatcher> weak = weak_from_this();
  if (_tcpSocket) {
    QTcpSocket* tcp = _tcpSocket;
    _connections.push_back(QObject::connect(tcp, &QTcpSocket::readyRead, tcp, [weak, tcp] {
      auto self = weak.lock();
      if (!self || self->_isDisposed) return;
      self->_tcpInterfaceStream.add(toBytes(tcp->readAll()));
    }));
    _connections.push_back(
        QObject::connect(tcp, &QTcpSocket::errorOccurred, tcp, [weak, tcp](QAbstractSocket::SocketError error) {
          auto self = weak.lock();
          if (!self || self->_isDisposed) return;
          // A peer that closes ends the feed; that is not an error of the socket.
          if (error == QAbstractSocket::RemoteHostClosedError) return;
          const std::string text = "Tcp interface socket stream error: " + tcp->errorString().toStdString();
          self->log().warning(text);
          self->dispose(text);
        }));
    // Also reached after a peer's close, which the error handler above leaves to this signal, and
    // from the abort() in dispose(), where the nested call returns at once.
    _connections.push_back(QObject::connect(tcp, &QTcpSocket::disconnected, tcp, [weak] {
      if (auto self = weak.lock()) self->dispose("Tcp interface socket stream closed");
    }));
    // A socket that dropped before the handlers were connected sends no further disconnected
    // signal. Disposal waits for the event loop, so create() can return and its caller can
    // subscribe to disposedStream() first.
    if (tcp->state() != QAbstractSocket::ConnectedState) {
      QTimer::singleShot(0, tcp, [weak] {
        if (auto self = weak.lock()) self->dispose("Tcp interface socket stream closed");
      });
    }
  }
  if (_udpInterfaceSocket) {
    QUdpSocket* udp = _udpInterfaceSocket;
    _connections.push_back(QObject::connect(udp, &QUdpSocket::readyRead, udp, [weak] {
      if (auto self = weak.lock()) self->readUdpDatagrams();
    }));
    _connections.push_back(
        QObject::connect(udp, &QUdpSocket::stateChanged, udp, [weak](QAbstractSocket::SocketState state) {
          if (state != QAbstractSocket::UnconnectedState) return;
          if (auto self = weak.lock()) self->dispose("Udp interface socket stream closed");
        }));
  }
}

void CommandDispatcher::readUdpDatagrams() {
  QUdpSocket* udp = _udpInterfaceSocket;
  // Drains the socket in one go: Qt does not emit readyRead again while an earlier datagram is
  // still unread.
  while (udp && udp->hasPendingDatagrams()) {
    const SystemTime receivedAt = _clock.now();
    log().trace("Udp interface socket event: is reading");
    const qint64 size = udp->pendingDatagramSize();
    _datagramBuffer.resize(static_cast<std::size_t>(std::max<qint64>(size, 0)));
    // Filled in by readDatagram(). The tolerant comparison below also accepts an IPv4 sender that
    // is reported in IPv4-mapped IPv6 form.
    QHostAddress sender;
    quint16 senderPort = 0;
    const qint64 read = udp->readDatagram(reinterpret_cast<char*>(_datagramBuffer.data()),
                                          static_cast<qint64>(_datagramBuffer.size()), &sender, &senderPort);
    if (read < 0) {
      log().warning("Udp interface socket Failed to receive interface datagram");
      continue;
    }
    // Only the device may answer: a datagram from any other address is no reply.
    if (!sender.isEqual(_hostAddress, QHostAddress::TolerantConversion)) {
      log().warning("Ignoring interface datagram from " + sender.toString().toStdString() + ":" +
                    std::to_string(senderPort) + ", expected the device at " + _host);
      continue;
    }
    _udpInterfaceStream.add(UdpDatagram{Bytes(_datagramBuffer.begin(), _datagramBuffer.begin() + read), receivedAt});
  }
}

// Adds a chunk and tells whether the reply is whole. The header is parsed once and the length kept
// in expectedTotal. With a dataLength of 10 the total is 14: a first chunk of 5 bytes that opens
// with the sync pair returns false, and 9 more bytes bring the buffer to 14 and return true.
bool CommandDispatcher::ReplyAssembler::add(const Bytes& request, const Bytes& chunk) {
  buffer.insert(buffer.end(), chunk.begin(), chunk.end());
  if (!expectedTotal) {
    // TCP may cut anywhere, also inside the 6 header bytes: judge the header once it is all there.
    const bool syncSeen = buffer.size() >= 2;
    if (!syncSeen || (buffer.size() < kFrameHeaderLength && buffer[0] == kSyncByte0 && buffer[1] == kSyncByte1)) {
      return false;
    }
    auto header = commandResponseHeaderParser(buffer);
    if (header.isFailure()) {
      throw ExchangeError("Failed to parse header. Request: " + bytesToText(request) +
                          ", response: " + bytesToText(buffer));
    }
    expectedTotal = static_cast<std::size_t>(header.value().dataLength) + 4;
  }
  return buffer.size() >= *expectedTotal;
}

QCoro::Task<Bytes> CommandDispatcher::tcpExchange(std::string print, CommandRequest request) {
  // Keeps the dispatcher alive while the coroutine is suspended, even if the owner lets go of it.
  auto self = shared_from_this();
  const Bytes packet = commandPacketBytesFrom(request);
  log().trace("tcp send command: " + print + ", buffer: " + bytesToText(packet));

  Completer<Bytes> reply;
  auto assembler = std::make_shared<ReplyAssembler>();
  Subscription listening = _tcpInterfaceStream.stream().listen(
      [reply, assembler, packet](const Bytes& chunk) mutable {
        // Completing the reply has moved the buffer out, so later chunks must not reach the
        // assembler.
        if (reply.isDone()) return;
        try {
          if (assembler->add(packet, chunk)) reply.complete(std::move(assembler->buffer));
        } catch (...) {
          reply.fail(std::current_exception());
        }
      },
      [reply]() mutable { reply.fail(closedBeforeReply()); });

  // A missing or disposed socket counts as -1 bytes written, which never equals the packet size
  // and so takes the same path as a failed write.
  const qint64 written =
      _tcpSocket && !_isDisposed
          ? _tcpSocket->write(reinterpret_cast<const char*>(packet.data()), static_cast<qint64>(packet.size()))
          : -1;
  if (written != static_cast<qint64>(packet.size())) {
    const std::string error = _tcpSocket ? _tcpSocket->errorString().toStdString() : std::string("socket destroyed");
    log().warning("Socket error while sending command: " + print + " " + error);
    listening.cancel();
    throw ExchangeSendError("Socket error while sending command: " + error);
  }
  _tcpSocket->flush();

  auto waiting = withTimeout(_clock, kTcpResponseTimeout, reply);
  auto bytes = co_await std::move(waiting);
  listening.cancel();
  // Empty means the time limit passed; a closed stream or a bad header has already thrown from the
  // co_await.
  if (!bytes) {
    log().debug("TCP complete message timed out after " + std::to_string(kTcpResponseTimeout.count()) +
                "s. Command: " + print);
    // A device that does not answer has lost the connection.
    if (_tcpSocket) _tcpSocket->abort();
    dispose("Tcp interface socket stream closed");
    throw ExchangeTimeout("TCP complete message timed out");
  }
  co_return std::move(*bytes);
}

// Resends the same packet until a datagram comes in. One datagram is taken as the whole reply, so
// no assembler is needed, and a late answer to an earlier send completes the current attempt.
QCoro::Task<UdpDatagram> CommandDispatcher::udpExchange(std::string print, CommandRequest request) {
  auto self = shared_from_this();
  const Bytes packet = commandPacketBytesFrom(request);
  for (int retry = 0;; ++retry) {
    log().trace("udp send command: " + print + ", buffer: " + bytesToText(packet) +
                ", retryCount: " + std::to_string(retry));
    Completer<UdpDatagram> reply;
    Subscription listening = _udpInterfaceStream.stream().listen(
        [reply](const UdpDatagram& datagram) mutable { reply.complete(datagram); },
        [reply]() mutable { reply.fail(closedBeforeReply()); });
    const qint64 written =
        _udpInterfaceSocket && !_isDisposed
            ? _udpInterfaceSocket->writeDatagram(reinterpret_cast<const char*>(packet.data()),
                                                 static_cast<qint64>(packet.size()), _hostAddress,
                                                 static_cast<quint16>(_deviceInterfacePort))
            : -1;
    if (written != static_cast<qint64>(packet.size())) {
      listening.cancel();
      throw ExchangeSendError("Socket error while sending udp command: " +
                              (_udpInterfaceSocket ? _udpInterfaceSocket->errorString().toStdString()
                                                   : std::string("socket closed")));
    }
    auto waiting = withTimeout(_clock, kUdpResponseTimeout, reply);
    auto datagram = co_await std::move(waiting);
    listening.cancel();
    if (datagram) co_return std::move(*datagram);
    // retry counts from 0, so with kUdpMaxRetries at 10 the packet goes out 11 times, and at 1 s
    // per wait the command fails after about 11 s.
    if (retry >= kUdpMaxRetries) {
      if (_udpInterfaceSocket) _udpInterfaceSocket->close();
      dispose("Udp interface socket stream closed");
      throw ExchangeTimeout("UDP command timed out after " + std::to_string(kUdpMaxRetries + 1) + " attempts");
    }
  }
}

QCoro::Task<Bytes> CommandDispatcher::singleTcpExchange(std::string print, Bytes packet, QPointer<QTcpSocket> socket,
                                                        Clock& clock) {
  const auto& log = tesmarCommunicationLog();
  log->trace("Single TCP send command: " + print + ", buffer: " + bytesToText(packet));
  Completer<Bytes> reply;
  auto assembler = std::make_shared<ReplyAssembler>();
  std::vector<QMetaObject::Connection> connections;
  // The socket outlives this exchange, so each way out after connecting must call this; handlers
  // left behind would go on reading bytes meant for the next command.
  auto stopListening = [&connections] {
    for (const auto& c : connections) QObject::disconnect(c);
    connections.clear();
  };
  if (!socket) throw ExchangeSendError("socket destroyed");
  QTcpSocket* raw = socket;
  connections.push_back(QObject::connect(raw, &QTcpSocket::readyRead, raw, [raw, reply, assembler, packet]() mutable {
    if (reply.isDone()) return;
    try {
      if (assembler->add(packet, toBytes(raw->readAll()))) reply.complete(std::move(assembler->buffer));
    } catch (...) {
      reply.fail(std::current_exception());
    }
  }));
  // Unlike the handler in wire(), this one also treats a peer's close as an error and reports the
  // socket's own text.
  connections.push_back(QObject::connect(raw, &QTcpSocket::errorOccurred, raw, [raw, reply]() mutable {
    reply.fail(std::make_exception_ptr(ExchangeSocketError(raw->errorString().toStdString())));
  }));
  connections.push_back(
      QObject::connect(raw, &QTcpSocket::disconnected, raw, [reply]() mutable { reply.fail(closedBeforeReply()); }));

  const qint64 written = raw->write(reinterpret_cast<const char*>(packet.data()), static_cast<qint64>(packet.size()));
  if (written != static_cast<qint64>(packet.size())) {
    stopListening();
    throw ExchangeSendError(raw->errorString().toStdString());
  }
  raw->flush();
  std::optional<Bytes> bytes;
  // A failed reply throws from the co_await. The handlers have to go before the exception travels
  // on to sendSingleTcpCommandImpl, which picks its message by exception type.
  try {
    auto waiting = withTimeout(clock, kSingleTcpCommandTimeout, reply);
    bytes = co_await std::move(waiting);
  } catch (...) {
    stopListening();
    throw;
  }
  stopListening();
  if (!bytes) {
    throw ExchangeTimeout("Timed out waiting for the reply");
  }
  co_return std::move(*bytes);
}

// Chooses level and wording by comparing message with the literals in sendSingleTcpCommandImpl. A
// text changed there has to change here too, or it falls to the last branch.
void CommandDispatcher::logSingleCommandError(const std::string& message, const std::string& print,
                                              std::exception_ptr error) {
  const auto& log = tesmarCommunicationLog();
  if (message == "TCP command timed out") {
    log->warning("Timed out waiting for TCP command: " + print);
  } else if (message == "Socket error while sending TCP command") {
    log->warning("Socket error while sending single command: " + print + " " + errorText(error));
  } else if (message == "Unexpected error while sending TCP command") {
    log->error("Unexpected error while sending single command: " + print + " " + errorText(error),
               {.stackTrace = StackTrace::current()});
  } else {
    log->error("Failed to receive TCP command response: " + print + " " + errorText(error),
               {.stackTrace = StackTrace::current()});
  }
}

std::string CommandDispatcher::errorText(std::exception_ptr error) { return FailureCause::fromException(error).text(); }

void CommandDispatcher::logExchangeError(const std::string& what, const std::string& print, std::exception_ptr error) {
  log().error(what + ": " + print + " " + errorText(error), {.error = errorText(error), .stackTrace = StackTrace::current()});
}

void CommandDispatcher::dispose(const std::string& reason) {
  if (_isDisposed) return;
  // Set before the sockets are touched: abort() and close() emit signals whose handlers call
  // dispose() again, and those nested calls must return at the check above.
  _isDisposed = true;
  auto self = weak_from_this().lock();  // an owner reacting to the event may drop its reference
  log().debug("Disposing command dispatcher by " + reason + " ");
  if (_tcpSocket) _tcpSocket->abort();
  if (_udpInterfaceSocket) _udpInterfaceSocket->close();
  _queue.clear();
  if (!_disposedStream.isClosed()) _disposedStream.add(DispatcherDisposed{});
  _disposedStream.close();
  // Closing these streams fails the reply a running exchange waits for, so it ends now and not at
  // its time limit.
  _tcpInterfaceStream.close();
  _udpInterfaceStream.close();
}

}  // namespace quantorium
