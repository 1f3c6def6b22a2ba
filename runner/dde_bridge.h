#pragma once
// The one channel between the runner and the application, "zelvo_quantorium/dde". Outside sources
// (the hand-over receiver, the DDE server, the copy-data protocol) queue events here; the
// application asks for the next one every 100 ms and gets one per call, or an empty map. The same
// channel reports the clinical database connection and relays a file registration to the database
// program.
//
//   DdeBridge bridge;
//   bridge.setUp();                                        // when the window is made
//   bridge.sendEvent("open_file", {{"fileName", path}});
//
// Thread contract: the UI thread; the queue and the connection state each have their own lock and
// no path holds both.

#include <QCoro/QCoroTask>

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "core/method_channel.h"

namespace quantorium {

inline constexpr const char* kBridgeChannelName = "zelvo_quantorium/dde";

// Events waiting for the application, which takes one every 100 ms: enough for the files and
// commands a database program sends at once, not for a flood.
inline constexpr std::size_t kDdeEventQueueLimit = 64;

class DdeEventQueue {
 public:
  enum class Push { queued, repeat, full };
  // Appends, unless the same event is already waiting (a repeat, dropped) or the queue holds
  // kDdeEventQueueLimit (refused).
  Push push(EncodableMap event);
  // The oldest event, removed; nothing when the queue is empty.
  std::optional<EncodableMap> pop();
  std::size_t size() const;

 private:
  mutable std::mutex _lock;  // guards _events
  std::deque<EncodableMap> _events;
};

struct DatabaseConnection {
  bool connected = false;
  std::uint32_t visitId = 0;
};

class DatabaseConnectionState {
 public:
  // A received visit id: the visit is taken and the database counts as connected.
  void setVisit(std::uint32_t visitId);
  DatabaseConnection read() const;

 private:
  mutable std::mutex _lock;  // guards _state
  DatabaseConnection _state;
};

// A saved file's registration with the database program, as the channel's "fileToDatabase" asks.
struct DatabaseRegistrationRequest {
  std::string databaseName;
  std::string fileName;
  std::uint32_t visitId = 0;
  bool advanced = true;
  std::int32_t staticFlag = -1;
  std::string connectionName;
};

// The file id, or 0 with the reason in `error`.
struct DatabaseRegistration {
  std::uint32_t fileId = 0;
  std::string error;
};

// What the DDE server holds that the channel reads. This base keeps the patient texts it is given
// and reaches no database program; the server over the runtime folder's sockets derives from it.
class DdeServer {
 public:
  virtual ~DdeServer() = default;
  // patientid, patientname, patientfirstname, dateofvisit, ...; a text not received is empty.
  std::string patientText(const std::string& field) const;
  void setPatientText(const std::string& field, std::string value);
  // Registers the file with the database program; the file id, or 0 with the reason in `error`.
  virtual std::uint32_t fileToDatabase(const std::string& databaseName, const std::string& fileName, std::uint32_t visitId,
                               bool advanced, std::int32_t staticFlag, const std::string& connectionName,
                               std::string& error) const;
  // The same without holding the thread: the channel calls this one. By default the call above.
  virtual QCoro::Task<DatabaseRegistration> registerFile(DatabaseRegistrationRequest request) const;

 private:
  std::map<std::string, std::string> _patient;
};

// Fills `error` and gives 0 where the registration cannot run; a null server is one that failed to
// start.
std::uint32_t ddeFileToDatabase(const DdeServer* server, const std::string& databaseName, const std::string& fileName,
                                std::uint32_t visitId, bool advanced, std::int32_t staticFlag,
                                const std::string& connectionName, std::string& error);
// The channel's form: the same checks, then the server's registerFile. The server outlives the call.
QCoro::Task<DatabaseRegistration> ddeRegisterFile(const DdeServer* server, DatabaseRegistrationRequest request);

class DdeBridge {
 public:
  explicit DdeBridge(MethodChannelRegistry& registry);

  // Opens the channel; a second call replaces the first channel.
  void setUp(const DdeServer* server);
  bool isSetUp() const { return _registration.has_value(); }
  // Queues the event with "event" set to the name (replacing any "event" the map has); a repeat of
  // one waiting is dropped, one past the limit refused and logged (the first of a run of refusals,
  // and their count once one is queued again).
  void sendEvent(const std::string& name, EncodableMap fields = {});

  DdeEventQueue& queue() { return _queue; }
  DatabaseConnectionState& connection() { return _connection; }

 private:
  QCoro::Task<MethodResponse> handle(MethodCall call);

  MethodChannelRegistry& _registry;
  const DdeServer* _server = nullptr;
  DdeEventQueue _queue;
  DatabaseConnectionState _connection;
  std::optional<ChannelRegistration> _registration;
  std::size_t _refused = 0;
};

// The runner's diagnostic lines (debug level, so the delivered configuration shows none).
void runnerDiagnostic(const std::string& line);

}  // namespace quantorium
