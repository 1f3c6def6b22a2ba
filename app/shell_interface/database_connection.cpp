/*
 * Asks the bridge channel for the visit database's state and registers saved files there.
 * sendFileToDatabaseIfConnected first fetches the state, chooses a visit from it and the file,
 * then calls fileToDatabase. The state query turns every failure into default values, while
 * fileToDatabase throws, and the sending method catches and logs that. No state is kept between
 * calls, so each send queries the connection again.
 */
#include "shell_interface/database_connection.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

#include "foundation/named_loggers.h"
#include "foundation/stack_trace.h"

namespace quantorium {

namespace {

std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n\f\v");
  // Text of nothing but whitespace has no first character to keep and becomes empty.
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n\f\v");
  return text.substr(first, last - first + 1);
}

nlohmann::json defaultConnectionState() {
  return {{"connected", false}, {"visitId", 0},      {"patientId", ""},
          {"patientFirstName", ""}, {"patientName", ""}, {"dateOfVisit", ""}};
}

// The reply's map, or the defaults when any value has the wrong type.
nlohmann::json connectionStateOf(const EncodableValue& reply) {
  const auto* map = reply.asMap();
  if (!map) return defaultConnectionState();
  // Starting from the defaults means a missing or null key keeps its default and every key is
  // present in the result. A value of the wrong type discards the whole map instead: connected
  // true with a visitId that is no integer yields connected false and visitId 0, never a mix.
  auto state = defaultConnectionState();
  if (const auto* connected = map->find("connected"); connected && !connected->isNull()) {
    if (!connected->asBool()) return defaultConnectionState();
    state["connected"] = *connected->asBool();
  }
  if (const auto* visit = map->find("visitId"); visit && !visit->isNull()) {
    if (!visit->asInt()) return defaultConnectionState();
    state["visitId"] = *visit->asInt();
  }
  for (const char* key : {"patientId", "patientFirstName", "patientName", "dateOfVisit"}) {
    if (const auto* value = map->find(key); value && !value->isNull()) {
      if (!value->asString()) return defaultConnectionState();
      state[key] = trimmed(*value->asString());
    }
  }
  return state;
}

}  // namespace

QCoro::Task<nlohmann::json> VireloWindowsApi::getDatabaseConnectionState(MethodChannelRegistry& registry) {
  // Exceptions end in the same defaults as a failed reply, so callers can read the keys without
  // checking for errors.
  try {
    auto reply = co_await MethodChannel(kDdeChannel, registry).invokeMethod("getDatabaseConnectionState");
    if (reply.isFailure()) co_return defaultConnectionState();
    co_return connectionStateOf(reply.value());
  } catch (const std::exception&) {
    co_return defaultConnectionState();
  }
}

QCoro::Task<std::int64_t> VireloWindowsApi::fileToDatabase(bool advanced, std::string connectionName, std::string path,
                                                           std::int64_t visitId, MethodChannelRegistry& registry) {
  const EncodableMap arguments{{"szdbname", kDatabaseServiceName},
                               {"fileName", path},
                               {"visitId", EncodableValue::integer(visitId)},
                               {"advanced", advanced},
                               {"staticFlag", EncodableValue::integer(0)},
                               {"connName", connectionName}};
  auto reply = co_await MethodChannel(kDdeChannel, registry).invokeMethod("fileToDatabase", arguments);
  if (reply.isFailure()) throw std::runtime_error(reply.failure()->toString());
  // A null reply counts as success without an id. Any other reply that is not an integer is thrown
  // with its type name, so it cannot pass for an id.
  if (reply.value().isNull()) co_return 0;
  const auto id = reply.value().asInt();
  if (!id) throw std::runtime_error("fileToDatabase answered " + reply.value().typeName());
  co_return *id;
}

QCoro::Task<> VireloWindowsApi::sendFileToDatabaseIfConnected(std::string path, std::string connectionName,
                                                               std::optional<std::int64_t> visitIdFromFile,
                                                               MethodChannelRegistry& registry) {
  try {
    const auto state = co_await getDatabaseConnectionState(registry);
    // These typed reads rely on getDatabaseConnectionState returning every key with its proper
    // type.
    const bool connected = state["connected"].get<bool>();
    const std::int64_t connectionVisitId = state["visitId"].get<std::int64_t>();
    const bool fileHasVisit = visitIdFromFile && *visitIdFromFile > 0;
    const bool connectedWithVisit = connected && connectionVisitId > 0;
    const bool advanced = fileHasVisit || connectedWithVisit;
    // The file's own visit wins, even without a connection, and ids of 0 or below count as none.
    // File visit 12 with connected visit 40 sends 12; file visit 0 with connected visit 40 sends
    // 40; no file visit while disconnected sends 0 with advanced false. The transfer is attempted
    // in all three cases, also when the database reports no connection.
    const std::int64_t effective = fileHasVisit ? *visitIdFromFile : connectedWithVisit ? connectionVisitId : 0;
    zelvoLog()->debug("Sending file to database: file=" + path + ", connName=" + connectionName +
                      ", connected=" + (connected ? "true" : "false") + ", visitIdFromFile=" +
                      (visitIdFromFile ? std::to_string(*visitIdFromFile) : "null") +
                      ", connectionVisitId=" + std::to_string(connectionVisitId) +
                      ", effectiveVisitId=" + std::to_string(effective) + ", advanced=" + (advanced ? "true" : "false"));
    const auto fileId = co_await fileToDatabase(advanced, connectionName, path, effective, registry);
    zelvoLog()->debug("Database file transfer finished: file=" + path + ", connName=" + connectionName +
                      ", fileId=" + std::to_string(fileId));
  } catch (const std::exception& error) {
    // Taken once so that both warnings, the one naming the file and the one with the error text,
    // carry the same trace.
    const auto trace = StackTrace::current();
    zelvoLog()->warning("Failed to send file to database: file=" + path + ", connName=" + connectionName,
                        {.error = std::nullopt, .stackTrace = trace});
    zelvoLog()->warning(error.what(), {.error = std::nullopt, .stackTrace = trace});
  }
}

// --- The poll -------------------------------------------------------------------------------------

}  // namespace quantorium
