/*
 * Turns device values into text and JSON, and runs the callbacks of a cancelled transfer. The two
 * JSON directions of TimeSync share one key table, so fromJson reads back what toJson writes. Bad
 * JSON comes back as a Failure naming the first wrong field, whereas cancel reports misuse by
 * throwing.
 */
#include "domain/tesmar_device_types.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace quantorium {

namespace {
std::string listText(const std::vector<std::string>& items) {
  std::string text = "[";
  for (std::size_t i = 0; i < items.size(); ++i) text += (i ? ", " : "") + items[i];
  return text + "]";
}

// Position ties a key to its list: entry i here belongs to entry i of the lists arrays in toJson
// and fromJson, so the three orders and the loop bound 5 must change together.
constexpr const char* kTimeSyncKeys[] = {"sendTimes", "deviceTimes", "recvTimes", "roundTripDelays", "offsets"};
}  // namespace

std::string TesmarDirectory::toString() const {
  return "(folders: " + listText(folders) + ", files: " + listText(files) + ")";
}

std::string ConfigFileNameResponse::toString() const {
  return std::string("ConfigFileNameResponse(isSaved: ") + (isSaved ? "true" : "false") + ", name: " + name + ")";
}

nlohmann::ordered_json TimeSync::toJson() const {
  nlohmann::ordered_json json;
  const std::vector<std::int64_t>* lists[] = {&sendTimes, &deviceTimes, &recvTimes, &roundTripDelays, &offsets};
  for (int i = 0; i < 5; ++i) json[kTimeSyncKeys[i]] = *lists[i];
  return json;
}

Result<std::string, TimeSync> TimeSync::fromJson(const nlohmann::json& json) {
  if (!json.is_object()) return Failure(std::string("Time sync is not a JSON object"));
  TimeSync sync;
  std::vector<std::int64_t>* lists[] = {&sync.sendTimes, &sync.deviceTimes, &sync.recvTimes, &sync.roundTripDelays,
                                        &sync.offsets};
  for (int i = 0; i < 5; ++i) {
    auto it = json.find(kTimeSyncKeys[i]);
    if (it == json.end() || !it->is_array())
      return Failure("Time sync field \"" + std::string(kTimeSyncKeys[i]) + "\" is not a list");
    for (const auto& item : *it) {
      // A number written as 1.0 parses as floating point and fails here too; an empty list passes.
      if (!item.is_number_integer())
        return Failure("Time sync field \"" + std::string(kTimeSyncKeys[i]) + "\" holds a non-integer");
      lists[i]->push_back(item.get<std::int64_t>());
    }
  }
  return Success(std::move(sync));
}

void TransferCancellationToken::cancel() {
  // Set before the callbacks run, so one that asks isCancelled, even through a copy of the token,
  // sees true.
  _shared->cancelled = true;
  const std::size_t count = _shared->callbacks.size();
  for (std::size_t i = 0; i < count; ++i) {
    // Copied out because a callback that registers another can reallocate the vector while it is
    // still running. The size check then throws, and the remaining callbacks are not run.
    const auto callback = _shared->callbacks[i];
    callback();
    if (_shared->callbacks.size() != count) throw std::logic_error("Cancellation callbacks changed during cancel");
  }
}

}  // namespace quantorium
