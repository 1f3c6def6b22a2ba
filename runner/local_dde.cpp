/*
 * Carries DDE conversations over local stream sockets, both as a server that other programs
 * connect to and as a client that registers a saved file with a database program. On the server,
 * start listens, accept admits a peer, and serve cuts its bytes into requests, passes them to the
 * engine and answers them. The connection map decides whether a socket still counts as a
 * conversation, and end takes one out of it while the server runs. A connect transaction has to
 * come first, and only once. The client is one coroutine that sends a transaction, awaits its
 * reply or the time limit, and only then goes on.
 */
#include "local_dde.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEvent>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>

#include <cctype>
#include <limits>

#include "dde_wire.h"
#include "foundation/async.h"
#include "foundation/completer.h"
#include "foundation/named_loggers.h"
#include "hand_over_record.h"

namespace quantorium {

namespace fs = std::filesystem;

namespace {

// The DDE library's codes, as the registration's error texts carry them.
constexpr unsigned kInvalidParameter = 0x4006;
constexpr unsigned kNotProcessed = 0x4009;
constexpr unsigned kNoConversation = 0x400A;
constexpr unsigned kPokeTimedOut = 0x400B;

// The code is printed in decimal: kNotProcessed, 0x4009, reads "DDE error: 16393".
std::string ddeError(unsigned code) { return "DDE error: " + std::to_string(code); }

void writeReply(QLocalSocket& socket, const DdeReply& reply) {
  const auto bytes = encodeDdeReply(reply);
  socket.write(bytes.data(), static_cast<qint64>(bytes.size()));
}

// The NUL becomes part of the string and so counts in its size: "1" goes out as two bytes.
std::string textWithNul(std::string text) {
  text.push_back('\0');
  return text;
}

// One unsigned decimal number at the start of the text (after blanks), as "%lu" scans it.
std::optional<std::uint32_t> scannedFileId(const std::string& text) {
  // " 42\n7" skips one blank, reads 4 and then 42, and stops at the line break. "-5" has no digit
  // where one is needed and gives nothing.
  std::size_t at = 0;
  while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
  const std::size_t digits = at;
  std::uint64_t value = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    value = value * 10 + static_cast<std::uint64_t>(text[at] - '0');
    // Tested after each digit, so value never exceeds 32 bits before the next multiplication and
    // the 64-bit sum cannot wrap. "4294967295" passes; "4294967296" gives nothing rather than a
    // truncated id.
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  if (at == digits) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

// The client's end of one conversation.
struct ClientLine {
  // A timeout is kept apart from a lost line because a failed file poke reports the two with
  // different codes.
  enum class Outcome { reply, timedOut, lost };
  struct Answer {
    Outcome outcome = Outcome::lost;
    DdeReply reply;
  };

  ClientLine() {
    QObject::connect(socket.get(), &QLocalSocket::readyRead, socket.get(), [this] { read(); });
    QObject::connect(socket.get(), &QLocalSocket::disconnected, socket.get(), [this] { lose(); });
    QObject::connect(socket.get(), &QLocalSocket::errorOccurred, socket.get(), [this] { lose(); });
  }
  // The handlers capture this, and buffer and waiting are destroyed before the socket. Without the
  // disconnect, a signal sent while the socket closes would reach members that are already gone.
  ~ClientLine() { socket->disconnect(); }

  // Runs on readyRead and also directly from transact. With nobody waiting the bytes are only
  // collected, so a reply that comes early is kept for the next transaction.
  void read() {
    const auto bytes = socket->readAll();
    buffer.append(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    if (!waiting) return;
    // An incomplete frame matches neither branch below: the wait simply goes on until more bytes
    // arrive, the line drops or the limit passes.
    auto taken = takeDdeReply(buffer);
    if (taken.status == DdeFrameRead<DdeReply>::Status::frame) {
      waiting->complete({Outcome::reply, std::move(taken.frame)});
    } else if (taken.status == DdeFrameRead<DdeReply>::Status::malformed) {
      // After a malformed frame the start of the next one is unknown, so the waiting transaction
      // is told the line is lost and the socket is dropped.
      lose();
      socket->abort();
    }
  }
  void lose() {
    if (waiting) waiting->complete({Outcome::lost, {}});
  }

  // Sends one request and suspends until read or lose completes the wait, or the limit passes.
  // There is a single waiting slot, so transactions on a line must follow one another and never
  // overlap.
  QCoro::Task<Answer> transact(Clock& clock, Duration limit, DdeRequest request) {
    Completer<Answer> done;
    // Set before the write, so that a reply or an error arriving from then on finds someone to
    // complete. The copy and done stand for the same wait.
    waiting = done;
    const auto bytes = encodeDdeRequest(request);
    socket->write(bytes.data(), static_cast<qint64>(bytes.size()));
    // A reply already read while nobody waited.
    if (!buffer.empty()) read();
    auto outcome = co_await withTimeout(clock, limit, done);
    waiting.reset();
    // An empty outcome means that the limit passed first.
    co_return outcome ? std::move(*outcome) : Answer{Outcome::timedOut, {}};
  }

  std::unique_ptr<QLocalSocket> socket = std::make_unique<QLocalSocket>();
  std::string buffer;
  std::optional<Completer<Answer>> waiting;
};

}  // namespace

// The name becomes part of a file name, so anything that could act as a path is refused. "my-db"
// gives "dde-my-db" in the folder, "../x" fails on its first character and "a/b" on the slash.
std::optional<fs::path> ddeServiceSocket(const fs::path& folder, const std::string& service) {
  if (service.empty() || service.size() > 64 || service.front() == '.') return std::nullopt;
  for (const unsigned char c : service) {
    if (!std::isalnum(c) && c != '-' && c != '_' && c != '.') return std::nullopt;
  }
  return folder / ("dde-" + service);
}

// The kernel supplies the credentials, so the peer cannot choose them. A socket that is already
// closed has no descriptor and counts as not this user, as does a failed query.
bool peerIsThisUser(const QLocalSocket& socket) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  const auto descriptor = static_cast<int>(socket.socketDescriptor());
  return descriptor >= 0 && ::getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 &&
         credentials.uid == ::getuid();
}

// ---- server -------------------------------------------------------------------------------------

struct LocalDdeServer::Connection {
  std::string buffer;
  // Empty until the engine accepts the connect transaction. It therefore also tells whether the
  // conversation was reported to the engine as started.
  std::optional<std::string> topic;
  Timer idle;
};

namespace {

// Sees a window's close before anything else does (the application's filters run before the
// window's own), and ends the conversations that keep the window from taking input.
class CloseWatch final : public QObject {
 public:
  CloseWatch(QObject& window, std::function<void()> onClose) : _window(&window), _onClose(std::move(onClose)) {
    QCoreApplication::instance()->installEventFilter(this);
  }

 protected:
  // The filter sits on the application and sees events of other objects too, so it has to pick out
  // the window. Once the window is destroyed _window is null and matches nothing. Returning false
  // lets the close travel on to the window.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == _window && event->type() == QEvent::Close) _onClose();
    return false;
  }

 private:
  QPointer<QObject> _window;
  std::function<void()> _onClose;
};

}  // namespace

// The engine receives this server while the members declared after it do not exist yet, so its
// constructor must not call back into the server.
LocalDdeServer::LocalDdeServer(fs::path folder, DatabaseConnectionState& connection, DdeEngineLinks links, Clock& clock)
    : _folder(std::move(folder)), _engine(*this, connection, std::move(links)), _clock(clock) {}

LocalDdeServer::~LocalDdeServer() {
  // Goes first, so that a close event can no longer call into a server that is being taken down.
  _closeWatch.reset();
  stop();
}

bool LocalDdeServer::isServing() const { return _listener && _listener->isListening(); }

bool LocalDdeServer::start() {
  if (isServing()) return true;
  // The dereference relies on kDdeServiceName keeping to the naming rules of ddeServiceSocket; a
  // name that broke them would give no path here.
  const auto path = QString::fromStdString(ddeServiceSocket(_folder, kDdeServiceName)->string());
  _listener = std::make_unique<QLocalServer>();
  // The option takes effect only when set before listen, which creates the socket with these
  // permissions.
  _listener->setSocketOptions(QLocalServer::UserAccessOption);
  // Only this instance serves (the single-instance lock): a socket left by a crash is stale.
  QLocalServer::removeServer(path);
  if (!_listener->listen(path)) {
    zelvoLog()->warning("SDDE::Init: DdeInitialize FAILED, error=" + _listener->errorString().toStdString());
    // Dropping the listener keeps isServing false, makes stop a no-op and lets a later start try
    // again from the beginning.
    _listener.reset();
    return false;
  }
  QObject::connect(_listener.get(), &QLocalServer::newConnection, _listener.get(), [this] { accept(); });
  runnerDiagnostic("SDDE::Init: All string handles created, DDE server ready");
  return true;
}

void LocalDdeServer::stop() {
  if (!_listener) return;
  runnerDiagnostic("UninitializeDDEServer: Clearing SDDE and cleaning up");
  // The conversations end with the server and no longer reach the window.
  for (auto& [socket, connection] : _connections) {
    // The timer's callback and the socket's handlers both lead to end, which erases from the map
    // this loop walks. Both are cut off before the listener closes.
    connection->idle.cancel();
    socket->disconnect();
  }
  // The map holds plain pointers to sockets that are children of the listener and are deleted with
  // it, so the entries go before the listener does.
  _connections.clear();
  _listener->close();
  _listener.reset();
  runnerDiagnostic("UninitializeDDEServer: Cleanup complete");
}

void LocalDdeServer::endConversations() {
  if (_connections.empty()) return;
  zelvoLog()->info("DDE: " + std::to_string(_connections.size()) + " open conversation(s) ended for the window's close");
  while (!_connections.empty()) end(_connections.begin()->first);
}

void LocalDdeServer::endConversationsOnClose(QObject& window) {
  _closeWatch = std::make_unique<CloseWatch>(window, [this] { endConversations(); });
}

// Reached from the idle limit, a disconnect, a protocol error or the window's close, and harmless
// when repeated: a socket no longer in the map is left alone. Callers must not use the Connection
// afterwards, since it is destroyed here.
void LocalDdeServer::end(QLocalSocket* socket) {
  const auto found = _connections.find(socket);
  if (found == _connections.end()) return;
  // Read before the erase destroys the connection. A peer that never completed its connect was not
  // reported as started and must not be reported as ended, or the engine's two calls would no
  // longer pair up.
  const bool counted = found->second->topic.has_value();
  _connections.erase(found);
  // Removes the handlers for reading and disconnecting, so nothing more is served while the last
  // reply drains.
  socket->disconnect();
  // A reply already written still reaches the peer; the socket goes once it is closed.
  QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
  socket->disconnectFromServer();
  // A socket that is already closed will not signal disconnected again, so it is scheduled for
  // deletion directly.
  if (socket->state() == QLocalSocket::UnconnectedState) socket->deleteLater();
  if (counted) _engine.conversationEnded();
}

// Called on accept and for each complete, well-formed request. A peer that connects and stays
// silent is therefore ended too, and one that sends a frame in small pieces does not gain time
// with each piece.
void LocalDdeServer::restartIdleLimit(QLocalSocket* socket) {
  const auto found = _connections.find(socket);
  if (found == _connections.end()) return;
  found->second->idle = _clock.singleShot(std::chrono::duration_cast<Duration>(kDdeConversationIdleLimit), [this, socket] {
    zelvoLog()->warning("DDE: a conversation idle for " + std::to_string(kDdeConversationIdleLimit.count()) +
                        " s was ended");
    end(socket);
  });
}

void LocalDdeServer::accept() {
  // One newConnection signal may stand for several waiting peers, so the queue is emptied.
  while (auto* socket = _listener->nextPendingConnection()) {
    if (!peerIsThisUser(*socket)) {
      zelvoLog()->warning("DDE: a conversation from another user was refused");
      socket->abort();
      socket->deleteLater();
      continue;
    }
    // With eight conversations open the size equals the limit and the ninth peer is turned away.
    // Refused sockets never enter the map, so they have no timer and no handlers.
    if (_connections.size() >= kDdeMaxConnections) {
      zelvoLog()->warning("DDE: a conversation was refused, " + std::to_string(kDdeMaxConnections) + " are open");
      socket->abort();
      socket->deleteLater();
      continue;
    }
    // Entered before the timer and the handlers are set up, because restartIdleLimit, serve and
    // end ignore a socket they do not find in the map.
    _connections.emplace(socket, std::make_unique<Connection>());
    restartIdleLimit(socket);
    QObject::connect(socket, &QLocalSocket::disconnected, socket, [this, socket] { end(socket); });
    QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket] { serve(socket); });
    // Bytes that came with the connection.
    if (socket->bytesAvailable() > 0) serve(socket);
  }
}

void LocalDdeServer::serve(QLocalSocket* socket) {
  const auto found = _connections.find(socket);
  if (found == _connections.end()) return;
  auto& conversation = *found->second;
  const auto bytes = socket->readAll();
  conversation.buffer.append(bytes.constData(), static_cast<std::size_t>(bytes.size()));
  // One read may bring several requests or only part of one. The loop serves the complete ones in
  // order and leaves the remainder in the buffer for the next readyRead.
  for (;;) {
    auto taken = takeDdeRequest(conversation.buffer);
    if (taken.status == DdeFrameRead<DdeRequest>::Status::incomplete) return;
    const auto& request = taken.frame;
    const bool opening = request.transaction == DdeTransaction::connect;
    // The equality catches both wrong orders: a connect on a conversation that already has a topic
    // (true and true), and another transaction before any connect (false and false).
    if (taken.status == DdeFrameRead<DdeRequest>::Status::malformed || opening == conversation.topic.has_value()) {
      zelvoLog()->warning("DDE: a malformed transaction ended the conversation");
      end(socket);
      return;
    }
    // A peer that sends without reading its replies would grow them here without end.
    if (socket->bytesToWrite() > static_cast<qint64>(kDdeMaxFrame)) {
      zelvoLog()->warning("DDE: a conversation that reads no replies was ended");
      end(socket);
      return;
    }
    restartIdleLimit(socket);
    if (opening) {
      const bool accepted = _engine.connect(request.first, request.second);
      writeReply(*socket, {accepted ? 1u : 0u, std::nullopt});
      if (!accepted) {
        // The conversation reference is dead after this call, hence the immediate return. The
        // refusal just written is still delivered, because end closes the socket gracefully.
        end(socket);
        return;
      }
      // From here on end counts the conversation, so the topic and conversationStarted belong
      // together with nothing that could end it in between.
      conversation.topic = request.second;
      _engine.conversationStarted();
    } else if (request.transaction == DdeTransaction::poke) {
      writeReply(*socket, {_engine.poke(request.first, request.second), std::nullopt});
    } else if (request.transaction == DdeTransaction::execute) {
      writeReply(*socket, {_engine.execute(*conversation.topic, request.second), std::nullopt});
    } else {
      runnerDiagnostic("myDdeCallBack: XTYP_REQUEST received");
      // Transactions other than connect, poke and execute get result 0 and no data; the
      // conversation stays open.
      writeReply(*socket, {0, std::nullopt});
    }
  }
}

QCoro::Task<DatabaseRegistration> LocalDdeServer::registerFile(DatabaseRegistrationRequest request) const {
  // Nothing of the server is touched once the exchange has begun.
  return registerWithDatabaseProgram(_folder, _clock, std::move(request));
}

// ---- registration client ------------------------------------------------------------------------

QCoro::Task<DatabaseRegistration> registerWithDatabaseProgram(fs::path folder, Clock& clock,
                                                              DatabaseRegistrationRequest request, Duration limit) {
  runnerDiagnostic("DdeFileToDatabase: dbname_utf8=" + request.databaseName + ", file_utf8=" + request.fileName +
                   ", visit_id=" + std::to_string(request.visitId) + ", advanced=" + (request.advanced ? "1" : "0") +
                   ", static_flag=" + std::to_string(request.staticFlag) + ", conn_name_utf8=" +
                   request.connectionName);
  const auto path = ddeServiceSocket(folder, request.databaseName);
  // A name that is no valid service fails before a socket is made, with the invalid-parameter
  // code.
  if (!path) co_return DatabaseRegistration{0, "DdeCreateStringHandle(service) failed: " + ddeError(kInvalidParameter)};

  ClientLine line;
  line.socket->connectToServer(QString::fromStdString(path->string()));
  // Connecting to a local socket may succeed or fail at once, and then there is nothing to wait
  // for. Whatever the wait brings, the state check below decides.
  if (line.socket->state() == QLocalSocket::ConnectingState) {
    Completer<bool> connected;
    QObject::connect(line.socket.get(), &QLocalSocket::connected, line.socket.get(),
                     [connected]() mutable { connected.complete(true); });
    QObject::connect(line.socket.get(), &QLocalSocket::errorOccurred, line.socket.get(),
                     [connected]() mutable { connected.complete(false); });
    (void)co_await withTimeout(clock, limit, connected);
  }
  const auto noConversation = DatabaseRegistration{0, "DdeConnect failed: " + ddeError(kNoConversation)};
  if (line.socket->state() != QLocalSocket::ConnectedState) co_return noConversation;
  // Checked before the first byte is sent, so the file's path is not disclosed to another user's
  // process.
  if (!peerIsThisUser(*line.socket)) {
    zelvoLog()->warning("DdeFileToDatabase: the database program's socket belongs to another user; not used");
    co_return noConversation;
  }
  const auto opened = co_await line.transact(clock, limit, {DdeTransaction::connect, request.databaseName, "connect"});
  if (opened.outcome != ClientLine::Outcome::reply || opened.reply.result == 0) co_return noConversation;

  // A negative flag means that none is sent. The poke's result is not looked at, so a program that
  // refuses the flag can still take the file.
  if (request.advanced && request.staticFlag >= 0) {
    (void)co_await line.transact(clock, limit,
                                 {DdeTransaction::poke, "DynStaFlag", textWithNul(std::to_string(request.staticFlag))});
  }
  std::string fileText = request.fileName;
  // In advanced mode a visit follows the path on a line of its own: visit 17 gives the path, a
  // line break, "17" and the closing NUL. Visit 0 adds nothing.
  if (request.advanced && request.visitId != 0) fileText += "\n" + std::to_string(request.visitId);
  const std::string item = request.connectionName.empty() ? "open" : request.connectionName;
  const auto poked = co_await line.transact(clock, limit, {DdeTransaction::poke, item, textWithNul(fileText)});
  DatabaseRegistration registration;
  if (poked.outcome != ClientLine::Outcome::reply || poked.reply.result == 0) {
    registration.error = "Open poke failed: " +
                         ddeError(poked.outcome == ClientLine::Outcome::timedOut ? kPokeTimedOut : kNotProcessed);
  } else if (request.advanced) {
    // The second item is asked only when the first was answered without a usable id. A timeout or
    // a lost line ends the questions, as the next one would have to wait on the same line.
    for (const char* idItem : {"fileid", "getfileid"}) {
      const auto answer = co_await line.transact(clock, limit, {DdeTransaction::request, idItem, ""});
      // The data is UTF-16LE text: the bytes 34 00 32 00 00 00 become "42" and then the id 42.
      // Text without a number counts as 0, meaning no id.
      if (answer.outcome == ClientLine::Outcome::reply && answer.reply.data) {
        registration.fileId = scannedFileId(handOverUtf8(utf16FromLittleEndian(*answer.reply.data))).value_or(0);
      }
      if (registration.fileId != 0 || answer.outcome != ClientLine::Outcome::reply) break;
    }
    // A registration the database program gave no id for did not succeed.
    if (registration.fileId == 0) registration.error = "The database program gave no file id";
  }
  line.socket->disconnectFromServer();
  co_return registration;
}

}  // namespace quantorium
