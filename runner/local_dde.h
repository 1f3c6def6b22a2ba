#pragma once
// The DDE server and the database client over this system's local transport: every DDE service
// is a stream socket "dde-<service>" in the user's private runtime folder, a conversation is one
// connection on it (dde_wire.h), and every peer is checked to be this user (SO_PEERCRED); any
// other is logged and closed. The server serves "zelvo-quantorium-starter"; a registration of a
// saved file converses with the database program's service in the same folder.
//
//   LocalDdeServer server(folder, bridge.connection(), links);
//   server.start();                    // once the main window exists
//
// Thread contract: the UI thread. The registration waits asynchronously, never holding the thread.

#include <QCoro/QCoroTask>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "dde_bridge.h"
#include "dde_server_engine.h"
#include "foundation/clock.h"

class QLocalServer;
class QLocalSocket;
class QObject;

namespace quantorium {

// How long each transaction of a registration may take.
inline constexpr std::chrono::seconds kDatabaseTransactionLimit{600};
// A conversation with no transaction for this long is ended by the server: while one is open the
// window takes no input, so a client that goes quiet must not keep it.
inline constexpr std::chrono::seconds kDdeConversationIdleLimit{10};
// Connections open at once; a further one is refused and logged.
inline constexpr std::size_t kDdeMaxConnections = 8;

// The socket of a service; nothing for a name that could leave the folder or is not a plain name
// (letters, digits, '-', '_', '.', not starting with '.', at most 64 characters).
std::optional<std::filesystem::path> ddeServiceSocket(const std::filesystem::path& folder, const std::string& service);

// Whether the socket's peer runs as this user.
bool peerIsThisUser(const QLocalSocket& socket);

class LocalDdeServer final : public DdeServer {
 public:
  LocalDdeServer(std::filesystem::path folder, DatabaseConnectionState& connection, DdeEngineLinks links,
                 Clock& clock = Clock::system());
  ~LocalDdeServer() override;

  // Listens on the service's socket, closed to others; false (logged) when it cannot.
  bool start();
  void stop();
  bool isServing() const;
  const DdeServerEngine& engine() const { return _engine; }
  std::size_t connections() const { return _connections.size(); }
  // Ends every open conversation; the window takes input again.
  void endConversations();
  // Whenever `window` is asked to close, the open conversations end first, so the close (and its
  // confirmation) go ahead while a database program holds one.
  void endConversationsOnClose(QObject& window);

  QCoro::Task<DatabaseRegistration> registerFile(DatabaseRegistrationRequest request) const override;

 private:
  struct Connection;
  void accept();
  void serve(QLocalSocket* socket);
  void end(QLocalSocket* socket);
  void restartIdleLimit(QLocalSocket* socket);

  std::filesystem::path _folder;
  DdeServerEngine _engine;
  Clock& _clock;
  std::unique_ptr<QLocalServer> _listener;
  std::map<QLocalSocket*, std::unique_ptr<Connection>> _connections;
  std::unique_ptr<QObject> _closeWatch;
};

// The registration exchange with the database program's service (connect, the static flag, the
// file, the file id), each transaction within `limit` on `clock`.
QCoro::Task<DatabaseRegistration> registerWithDatabaseProgram(std::filesystem::path folder, Clock& clock,
                                                              DatabaseRegistrationRequest request,
                                                              Duration limit = kDatabaseTransactionLimit);

}  // namespace quantorium
