/*
 * Asks the runner for its next event over the method channel and turns it into an action in the
 * application. The timer starts pollOnce(), which hands a map reply to handle(), and that picks
 * the action by the event's name. A file to open goes to the pending-open cubit and selects the
 * archive tab; a finished transfer sends an identification to the measuring bloc. This work runs
 * in detached tasks, so after a wait each one checks that the poll object still exists before it
 * goes on.
 */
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

template <class T>
std::shared_ptr<T> readIfProvided(GlobalDependencyInjection& root) {
  // Asks first whether the type is provided, so that an absent holder becomes a null the caller
  // can test.
  return root.providers().isProvided(typeid(T)) ? root.read<T>() : nullptr;
}

}  // namespace

DdeEventPoll::DdeEventPoll(DdeEventLinks links, QObject* parent) : QObject(parent), _links(std::move(links)) {
  // Each tick starts its own request; a slow runner may see them overlap.
  _ticks = _links.clock->periodic(kInterval, [this] { runDetached(pollOnce()); });
}

QCoro::Task<> DdeEventPoll::pollOnce() {
  QPointer<DdeEventPoll> self(this);
  try {
    auto reply = co_await MethodChannel(kDdeChannel, *_links.registry).invokeMethod("getNextEvent");
    // The object may be destroyed while the reply is on its way, and handle() works on its
    // members, so the guard is tested first.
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
  // Gives a value only when the key exists and holds a string. A missing key and a value of
  // another type both give nullopt, and the branches below then do nothing; an empty string still
  // counts as a value.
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
    // A missing key counts as false, as does a value that gives no bool.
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
  // The window comes forward before the open is started, because the open may have to wait for the
  // root tree.
  if (_links.showWindow) _links.showWindow();
  runDetached(openInArchive(path));
}

// The path is taken by value: the coroutine can be suspended longer than the caller's string
// lives.
QCoro::Task<> DdeEventPoll::openInArchive(std::string path) {
  QPointer<DdeEventPoll> self(this);
  GlobalDependencyInjection* root = nullptr;
  // Each event keeps its own count.
  for (int attempt = 0; !(root = _links.root ? _links.root() : nullptr); ++attempt) {
    // The root is looked up at most 26 times with 25 waits of 200 ms between the lookups, so the
    // open is given up after about 5 s.
    if (attempt >= kOpenRetries) {
      zelvoLog()->warning("DDE Handler: open_file - Context not available after 25 retries");
      co_return;
    }
    co_await sleepFor(*_links.clock, kOpenRetryDelay);
    if (!self) co_return;
  }
  try {
    // The request is placed before the tab changes. Without the cubit the archive tab is still
    // selected, only no file is asked for.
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
  // A failed conversion or an identification without any value sends nothing, so the bloc is left
  // as it is.
  if (identification.isFailure() || !hasAnyValue(identification.value())) co_return;
  // Unlike an open, this does not wait for the root: if there is none now, the identification is
  // dropped.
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
