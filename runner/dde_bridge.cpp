/*
 * Holds events until the application polls for them and answers its calls about the database
 * connection and file registration. sendEvent puts named events into the queue, and handle,
 * installed by setUp, takes them out one per call. Visit ids reach handle through the connection
 * state, patient texts through the server. Registrations pass a common check before they reach the
 * server, whose base version always reports failure. Events may be sent before setUp; they wait in
 * the queue.
 */
#include "dde_bridge.h"

#include <algorithm>

#include "foundation/named_loggers.h"

namespace quantorium {

namespace {

// No conversation can be opened with the database program on this system.
constexpr unsigned kNoDatabaseConversation = 0x400A;

// A missing key and a value of another type both give an empty text. For the database and file
// names registrationRefusal then turns that into an error; an empty connection name is passed on.
std::string stringArgument(const EncodableMap& map, const char* key) {
  const auto* value = map.find(key);
  const auto* text = value ? value->asString() : nullptr;
  return text ? *text : std::string();
}

}  // namespace

void runnerDiagnostic(const std::string& line) { zelvoLog()->debug(line); }

// ---- queue and connection state -----------------------------------------------------------------

DdeEventQueue::Push DdeEventQueue::push(EncodableMap event) {
  std::lock_guard lock(_lock);
  // Tested before the limit, so a repeat is reported as such even when the queue is full. Only
  // waiting events count: once an event has been popped, an equal one is queued again. The whole
  // map is compared, so "open_file" with two different paths makes two events.
  if (std::find(_events.begin(), _events.end(), event) != _events.end()) return Push::repeat;
  if (_events.size() >= kDdeEventQueueLimit) return Push::full;
  _events.push_back(std::move(event));
  return Push::queued;
}

std::optional<EncodableMap> DdeEventQueue::pop() {
  std::lock_guard lock(_lock);
  if (_events.empty()) return std::nullopt;
  auto event = std::move(_events.front());
  _events.pop_front();
  return event;
}

std::size_t DdeEventQueue::size() const {
  std::lock_guard lock(_lock);
  return _events.size();
}

void DatabaseConnectionState::setVisit(std::uint32_t visitId) {
  std::lock_guard lock(_lock);
  // Both members change under one lock, so read never pairs a new visit with an old connected
  // flag. Nothing here sets connected back to false.
  _state = {true, visitId};
}

DatabaseConnection DatabaseConnectionState::read() const {
  std::lock_guard lock(_lock);
  return _state;
}

// ---- DDE server stand-in ------------------------------------------------------------------------

std::string DdeServer::patientText(const std::string& field) const {
  // Looked up with find, since operator[] would add an empty entry and cannot be used in a const
  // method.
  const auto found = _patient.find(field);
  return found == _patient.end() ? std::string() : found->second;
}

void DdeServer::setPatientText(const std::string& field, std::string value) { _patient[field] = std::move(value); }

std::uint32_t DdeServer::fileToDatabase(const std::string&, const std::string&, std::uint32_t, bool, std::int32_t,
                                        const std::string&, std::string& error) const {
  // The code is printed in decimal: 0x400A appears as 16394.
  error = "DdeConnect failed: DDE error: " + std::to_string(kNoDatabaseConversation);
  return 0;
}

// The request is taken by value so that the coroutine owns its strings. This version never
// suspends: it calls the virtual fileToDatabase directly, so a derived server that overrides only
// that one is still reached, but holds the thread for as long as the call takes.
QCoro::Task<DatabaseRegistration> DdeServer::registerFile(DatabaseRegistrationRequest request) const {
  DatabaseRegistration registration;
  registration.fileId = fileToDatabase(request.databaseName, request.fileName, request.visitId, request.advanced,
                                       request.staticFlag, request.connectionName, registration.error);
  co_return registration;
}

namespace {

// The first failing check decides the text, so a null server is reported even when the names are
// missing too. Both registration forms use this, which keeps their refusals the same.
std::optional<std::string> registrationRefusal(const DdeServer* server, const std::string& databaseName,
                                               const std::string& fileName) {
  if (!server) return "DDE is not initialized (no SDDE wrapper)";
  if (databaseName.empty()) return "Missing required parameter: szdbname";
  if (fileName.empty()) return "Missing required parameter: szFileName";
  return std::nullopt;
}

}  // namespace

std::uint32_t ddeFileToDatabase(const DdeServer* server, const std::string& databaseName, const std::string& fileName,
                                std::uint32_t visitId, bool advanced, std::int32_t staticFlag,
                                const std::string& connectionName, std::string& error) {
  if (auto refusal = registrationRefusal(server, databaseName, fileName)) {
    error = std::move(*refusal);
    return 0;
  }
  return server->fileToDatabase(databaseName, fileName, visitId, advanced, staticFlag, connectionName, error);
}

QCoro::Task<DatabaseRegistration> ddeRegisterFile(const DdeServer* server, DatabaseRegistrationRequest request) {
  if (auto refusal = registrationRefusal(server, request.databaseName, request.fileName)) {
    // Ends before the server pointer is used, which may be null on this path.
    co_return DatabaseRegistration{0, std::move(*refusal)};
  }
  // The request is moved only now, after the check has read its names.
  co_return co_await server->registerFile(std::move(request));
}

// ---- bridge -------------------------------------------------------------------------------------

DdeBridge::DdeBridge(MethodChannelRegistry& registry) : _registry(registry) {}

void DdeBridge::setUp(const DdeServer* server) {
  _server = server;
  // emplace evaluates its argument before it destroys the old value. Without this reset the old
  // registration would end only after the new handler had been installed on the same channel.
  _registration.reset();
  _registration.emplace(MethodChannel(kBridgeChannelName, _registry).setMethodCallHandler([this](MethodCall call) {
    return handle(std::move(call));
  }));
}

void DdeBridge::sendEvent(const std::string& name, EncodableMap fields) {
  fields.set("event", name);
  runnerDiagnostic("SendDDEEventToVelgar: event=" + name);
  switch (_queue.push(std::move(fields))) {
    case DdeEventQueue::Push::queued:
      // Five refusals in a row log one warning at the first and "5 event(s)" here, when the next
      // event fits. A repeat in between leaves the count as it is.
      if (_refused > 0) {
        zelvoLog()->warning("SendDDEEventToVelgar: " + std::to_string(_refused) + " event(s) were refused, the queue was full");
        _refused = 0;
      }
      runnerDiagnostic("SendDDEEventToVelgar: Event queued, queue size=" + std::to_string(_queue.size()));
      break;
    case DdeEventQueue::Push::repeat:
      runnerDiagnostic("SendDDEEventToVelgar: the same event is already waiting");
      return;
    case DdeEventQueue::Push::full:
      // The count rises on every refusal, but only the step from 0 to 1 logs, so a flood does not
      // fill the log.
      if (_refused++ == 0) {
        zelvoLog()->warning("SendDDEEventToVelgar: event " + name + " refused, " + std::to_string(kDdeEventQueueLimit) +
                            " events are waiting");
      }
      return;
  }
  if (!isSetUp()) {
    runnerDiagnostic(
        "SendDDEEventToVelgar: Method channel or engine not yet initialized (event will be read when Corvane polls)");
  }
}

// The call is taken by value: arguments below points into it and is read while the request is
// built.
QCoro::Task<MethodResponse> DdeBridge::handle(MethodCall call) {
  if (call.method == "getNextEvent") {
    auto event = _queue.pop();
    // An empty map means nothing is waiting; an event queued by sendEvent always has its "event"
    // key.
    co_return MethodResponse::success(event ? std::move(*event) : EncodableMap{});
  }
  if (call.method == "getDatabaseConnectionState") {
    const auto state = _connection.read();
    EncodableMap reply{{"connected", state.connected},
                       {"visitId", static_cast<std::int64_t>(state.visitId)}};
    // Without a server the four patient keys are absent, whereas a server that has not received a
    // text gives an empty one.
    if (_server) {
      reply.set("patientId", _server->patientText("patientid"));
      reply.set("patientFirstName", _server->patientText("patientfirstname"));
      reply.set("patientName", _server->patientText("patientname"));
      reply.set("dateOfVisit", _server->patientText("dateofvisit"));
    }
    co_return MethodResponse::success(std::move(reply));
  }
  if (call.method == "fileToDatabase") {
    const auto* arguments = call.arguments.asMap();
    if (!arguments) co_return MethodResponse::error("bad_args", "Expected map arguments");
    const auto* advancedValue = arguments->find("advanced");
    // Missing or not a boolean counts as true; only an explicit false turns it off.
    const bool advanced = advancedValue && advancedValue->asBool() ? *advancedValue->asBool() : true;
    const auto* visitValue = arguments->find("visitId");
    const auto visit = visitValue ? visitValue->asInt() : std::nullopt;
    const auto* flagValue = arguments->find("staticFlag");
    const auto flag = flagValue ? flagValue->asInt() : std::nullopt;
    // Integers keep their low 32 bits: a visitId of 4294967301 becomes 5, and a staticFlag of
    // 4294967295 becomes -1, the same as when it is missing. A missing visitId becomes 0.
    DatabaseRegistrationRequest request{
        .databaseName = stringArgument(*arguments, "szdbname"),
        .fileName = stringArgument(*arguments, "fileName"),
        .visitId = visit ? static_cast<std::uint32_t>(static_cast<std::uint64_t>(*visit) & 0xffffffffu) : 0u,
        .advanced = advanced,
        .staticFlag = flag ? static_cast<std::int32_t>(
                                 static_cast<std::uint32_t>(static_cast<std::uint64_t>(*flag) & 0xffffffffu))
                           : -1,
        .connectionName = stringArgument(*arguments, "connName"),
    };
    // Nothing of this bridge is touched once the registration has begun.
    const auto registration = co_await ddeRegisterFile(_server, std::move(request));
    // Both conditions are needed: an id other than 0 is a success even with a text in error, and
    // an id of 0 without a text is returned as 0.
    if (!registration.error.empty() && registration.fileId == 0) {
      co_return MethodResponse::error("dde_failed", registration.error);
    }
    co_return MethodResponse::success(static_cast<std::int64_t>(registration.fileId));
  }
  co_return MethodResponse::notImplemented();
}

}  // namespace quantorium
