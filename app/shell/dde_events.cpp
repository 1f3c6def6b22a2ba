#include "shell/dde_events.h"

#include <QPointer>

#include <nlohmann/json.hpp>

#include <stdexcept>

#include "archive_browser/archive_open.h"
#include "foundation/async.h"
#include "foundation/detached_task.h"
#include "foundation/named_loggers.h"
#include "foundation/stack_trace.h"
#include "measuring/tesmar_measuring_bloc.h"
#include "measuring/ui/measurement_identification_slots.h"
#include "shell/global_dependency_injection.h"
#include "shell_interface/left_navigation_menu_cubit.h"

namespace quantorium {

namespace {

std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n\f\v");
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

template <class T>
std::shared_ptr<T> readIfProvided(GlobalDependencyInjection& root) {
  return root.providers().isProvided(typeid(T)) ? root.read<T>() : nullptr;
}

}  // namespace

QCoro::Task<nlohmann::json> VireloWindowsApi::getDatabaseConnectionState(MethodChannelRegistry& registry) {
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
    const bool connected = state["connected"].get<bool>();
    const std::int64_t connectionVisitId = state["visitId"].get<std::int64_t>();
    const bool fileHasVisit = visitIdFromFile && *visitIdFromFile > 0;
    const bool connectedWithVisit = connected && connectionVisitId > 0;
    const bool advanced = fileHasVisit || connectedWithVisit;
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
    const auto trace = StackTrace::current();
    zelvoLog()->warning("Failed to send file to database: file=" + path + ", connName=" + connectionName,
                        {.error = std::nullopt, .stackTrace = trace});
    zelvoLog()->warning(error.what(), {.error = std::nullopt, .stackTrace = trace});
  }
}

// --- The poll -------------------------------------------------------------------------------------

DdeEventPoll::DdeEventPoll(DdeEventLinks links, QObject* parent) : QObject(parent), _links(std::move(links)) {
  // Each tick starts its own request; a slow runner may see them overlap.
  _ticks = _links.clock->periodic(kInterval, [this] { runDetached(pollOnce()); });
}

QCoro::Task<> DdeEventPoll::pollOnce() {
  QPointer<DdeEventPoll> self(this);
  try {
    auto reply = co_await MethodChannel(kDdeChannel, *_links.registry).invokeMethod("getNextEvent");
    if (!self || reply.isFailure()) co_return;
    if (const auto* event = reply.value().asMap()) handle(*event);
  } catch (...) {
    // A failed poll says nothing and the next tick tries again.
  }
}

void DdeEventPoll::handle(const EncodableMap& event) {
  const auto* nameValue = event.find("event");
  const auto* name = nameValue ? nameValue->asString() : nullptr;
  if (!name || name->empty()) return;
  auto text = [&event](const char* key) -> std::optional<std::string> {
    const auto* value = event.find(key);
    if (!value || !value->asString()) return std::nullopt;
    return *value->asString();
  };
  const auto& log = zelvoLog();
  if (*name == "open_file") {
    if (auto path = text("fileName")) openFile(*path);
  } else if (*name == "calculate") {
    runDetached(calculate());
  } else if (*name == "make_child") {
    const auto path = text("fileName");
    if (!path) return;
    const auto* hasDataValue = event.find("hasData");
    const bool hasData = hasDataValue && hasDataValue->asBool().value_or(false);
    log->info("DDE Handler: make_child - opening file: " + *path);
    log->debug(std::string("DDE Handler: make_child - hasData: ") + (hasData ? "true" : "false"));
    log->debug("DDE Handler: make_child - This should open the file specified by fileName");
    if (hasData) log->debug("DDE Handler: make_child - Additional data in HGLOBAL needs to be handled");
  } else if (*name == "prepare") {
    log->info("DDE Handler: prepare - preparing for data transfer");
    log->debug("DDE Handler: prepare - Called after close_all and before sending data");
  } else if (*name == "group") {
    const auto group = text("groupName");
    if (!group) return;
    log->info("DDE Handler: group - opening group file: " + *group);
    log->debug("DDE Handler: group - This should open a group file");
  } else if (*name == "average") {
    const auto path = text("fileName");
    if (!path) return;
    log->info("DDE Handler: average - creating average file: " + *path);
    log->debug("DDE Handler: average - This should create a new file with the average data");
  } else if (*name == "close_this") {
    const auto path = text("fileName");
    if (!path) return;
    log->info("DDE Handler: close_this - closing file: " + *path);
    log->debug("DDE Handler: close_this - This should close the specified file");
  }
  // "close_all" and unknown names: nothing.
}

void DdeEventPoll::openFile(const std::string& path) {
  const auto& log = zelvoLog();
  log->info("DDE Handler: open_file - opening file from second instance: " + path);
  log->debug("DDE Handler: open_file - This is called when a second instance tries to open a file");
  log->debug("DDE Handler: open_file - The file name should be opened in the first instance");
  if (_links.showWindow) _links.showWindow();
  runDetached(openInArchive(path));
}

QCoro::Task<> DdeEventPoll::openInArchive(std::string path) {
  QPointer<DdeEventPoll> self(this);
  GlobalDependencyInjection* root = nullptr;
  // Each event keeps its own count.
  for (int attempt = 0; !(root = _links.root ? _links.root() : nullptr); ++attempt) {
    if (attempt >= kOpenRetries) {
      zelvoLog()->warning("DDE Handler: open_file - Context not available after 25 retries");
      co_return;
    }
    co_await sleepFor(*_links.clock, kOpenRetryDelay);
    if (!self) co_return;
  }
  try {
    if (auto pending = readIfProvided<PendingArchiveOpenCubit>(*root)) pending->open(path);
    root->read<LeftNavigationMenuCubit>()->select(LeftNavigationMenuState::archive);
    zelvoLog()->info("DDE Handler: open_file - Requested archive open for: " + path);
  } catch (const std::exception& error) {
    zelvoLog()->warning(std::string("DDE Handler: open_file - Failed to request open: ") + error.what(),
                        {.error = std::nullopt, .stackTrace = StackTrace::current()});
  }
}

QCoro::Task<> DdeEventPoll::calculate() {
  QPointer<DdeEventPoll> self(this);
  zelvoLog()->info("DDE Handler: calculate - end of transfer, updating measurement identification from database");
  zelvoLog()->debug("DDE Handler: calculate - Called when transfer is finished and calculations can be performed");
  const auto state = co_await VireloWindowsApi::getDatabaseConnectionState(*_links.registry);
  if (!self) co_return;
  const auto identification = measurementIdentificationFromDdeState(state);
  if (identification.isFailure() || !hasAnyValue(identification.value())) co_return;
  GlobalDependencyInjection* root = _links.root ? _links.root() : nullptr;
  if (!root) co_return;
  try {
    root->read<TesmarMeasuringBloc>()->add(SetMeasurementIdentification{identification.value(), true});
  } catch (const std::exception& error) {
    zelvoLog()->warning(std::string("DDE Handler: failed to update measurement identification: ") + error.what(),
                        {.error = std::nullopt, .stackTrace = StackTrace::current()});
  }
}

}  // namespace quantorium
