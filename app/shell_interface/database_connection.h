#pragma once
// The visit database behind the bridge channel "zelvo_quantorium/dde": its connection state and
// the registration of a saved file with a visit. Without a partner on the channel every call
// fails quietly.
//
//   co_await VireloWindowsApi::sendFileToDatabaseIfConnected(path, "hndq_gwi", visitId, registry);
//
// Thread contract: the UI event loop.

#include <QCoro/QCoroTask>

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "core/method_channel.h"

namespace quantorium {

inline constexpr const char* kDdeChannel = "zelvo_quantorium/dde";
inline constexpr const char* kDatabaseServiceName = "zoderada";
// The connection names: "open" for the conversions to .col, .sol and .mat, else "hndq_gwi".
inline constexpr const char* kLegacyExportConnection = "open";
inline constexpr const char* kDefaultConnection = "hndq_gwi";

class VireloWindowsApi {
 public:
  // "connected", "visitId", "patientId", "patientFirstName", "patientName", "dateOfVisit" (texts
  // trimmed); the defaults (false, 0, "") for the whole map on any failure or wrong type.
  static QCoro::Task<nlohmann::json> getDatabaseConnectionState(MethodChannelRegistry& registry);
  // The file id the database assigned; 0 for a null reply. Channel errors are thrown
  // (std::runtime_error with the error's text).
  static QCoro::Task<std::int64_t> fileToDatabase(bool advanced, std::string connectionName, std::string path,
                                                  std::int64_t visitId, MethodChannelRegistry& registry);
  // Registers a saved file with the file's own visit, else the database's current one, else none;
  // never fails towards the caller (failures are logged).
  static QCoro::Task<> sendFileToDatabaseIfConnected(std::string path, std::string connectionName,
                                                     std::optional<std::int64_t> visitIdFromFile,
                                                     MethodChannelRegistry& registry);
};

}  // namespace quantorium
