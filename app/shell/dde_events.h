#pragma once
// The application's side of the bridge channel "zelvo_quantorium/dde": a poll that takes the
// runner's next event every 100 ms and acts on it (open a file in the archive, take the
// identification of the database's open visit; the other events are only logged), and the calls
// the rooms make to read the database connection and register a saved file. Without a partner on
// the channel every poll fails quietly.
//
//   DdeEventPoll poll(navigator);     // started once at start-up
//   co_await VireloWindowsApi::sendFileToDatabaseIfConnected(path, "hndq_gwi", visitId);
//
// Thread contract: the UI event loop; ticks, replies and retries all run there, on the links' clock.

#include <QCoro/QCoroTask>
#include <QObject>

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/method_channel.h"
#include "foundation/clock.h"

namespace quantorium {

class GlobalDependencyInjection;

inline constexpr const char* kDdeChannel = "zelvo_quantorium/dde";
inline constexpr const char* kDatabaseServiceName = "zoderada";
// The connection names: "open" for the conversions to .col, .sol and .mat, else "hndq_gwi".
inline constexpr const char* kLegacyExportConnection = "open";
inline constexpr const char* kDefaultConnection = "hndq_gwi";

class VireloWindowsApi {
 public:
  // "connected", "visitId", "patientId", "patientFirstName", "patientName", "dateOfVisit" (texts
  // trimmed); the defaults (false, 0, "") for the whole map on any failure or wrong type.
  static QCoro::Task<nlohmann::json> getDatabaseConnectionState(MethodChannelRegistry& registry = MethodChannelRegistry::instance());
  // The file id the database assigned; 0 for a null reply. Channel errors are thrown
  // (std::runtime_error with the error's text).
  static QCoro::Task<std::int64_t> fileToDatabase(bool advanced, std::string connectionName, std::string path,
                                                  std::int64_t visitId,
                                                  MethodChannelRegistry& registry = MethodChannelRegistry::instance());
  // Registers a saved file with the file's own visit, else the database's current one, else none;
  // never fails towards the caller (failures are logged).
  static QCoro::Task<> sendFileToDatabaseIfConnected(std::string path, std::string connectionName,
                                                     std::optional<std::int64_t> visitIdFromFile = std::nullopt,
                                                     MethodChannelRegistry& registry = MethodChannelRegistry::instance());
};

// What the event handlers reach of the running application.
struct DdeEventLinks {
  // The root object tree once the main page's navigator exists; null before.
  std::function<GlobalDependencyInjection*()> root;
  // Shows the main window and gives it the focus.
  std::function<void()> showWindow;
  MethodChannelRegistry* registry = &MethodChannelRegistry::instance();
  // The ticks and the retries of an open.
  Clock* clock = &Clock::system();
};

class DdeEventPoll final : public QObject {
 public:
  static constexpr std::chrono::milliseconds kInterval{100};
  static constexpr std::chrono::milliseconds kOpenRetryDelay{200};
  static constexpr int kOpenRetries = 25;

  // Starts polling at once; the poll lives as long as the object.
  explicit DdeEventPoll(DdeEventLinks links, QObject* parent = nullptr);

  // One poll: takes at most one event and handles it. Never throws.
  QCoro::Task<> pollOnce();
  // Acts on one event as the poll does.
  void handle(const EncodableMap& event);

 private:
  void openFile(const std::string& path);
  QCoro::Task<> openInArchive(std::string path);
  QCoro::Task<> calculate();

  DdeEventLinks _links;
  Timer _ticks;
};

}  // namespace quantorium
