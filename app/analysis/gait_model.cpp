/*
 * Converts the persisted gait settings to and from JSON; toJson and fromJson must use the same key
 * names, since a key that fromJson does not find silently leaves the default.
 */
#include "analysis/gait_model.h"

#include <nlohmann/json.hpp>

namespace quantorium {

nlohmann::ordered_json BasicGaitAnalysisState::toJson() const {
  nlohmann::ordered_json json;
  json["lowerForceThreshold"] = lowerForceThreshold;
  json["minimumCycleDuration"] = minimumCycleDuration;
  json["maximumCycleDuration"] = maximumCycleDuration;
  json["averageMaximumForcePercentage"] = averageMaximumForcePercentage;
  json["devicesListToAnalyze"] = devicesListToAnalyze;
  return json;
}

Result<std::string, BasicGaitAnalysisState> BasicGaitAnalysisState::fromJson(const nlohmann::ordered_json& json) {
  if (!json.is_object()) return Failure(std::string("the gait analysis settings are not an object"));
  BasicGaitAnalysisState state;
  // Returns a refusal text, or nothing when the value was stored or the key was missing or null;
  // in the latter case `into` keeps the default it already holds. A number written as 30.0 is a
  // floating-point value in JSON and is refused.
  auto integer = [&](const char* key, int& into) -> std::optional<std::string> {
    const auto found = json.find(key);
    if (found == json.end() || found->is_null()) return std::nullopt;
    if (!found->is_number_integer()) return std::string(key) + " is not an integer";
    into = found->get<int>();
    return std::nullopt;
  };
  // The pointers lead into `state`, so values are stored as they are read; the first refusal
  // returns and discards the partly filled state.
  for (auto [key, field] : {std::pair{"lowerForceThreshold", &state.lowerForceThreshold},
                            std::pair{"minimumCycleDuration", &state.minimumCycleDuration},
                            std::pair{"maximumCycleDuration", &state.maximumCycleDuration},
                            std::pair{"averageMaximumForcePercentage", &state.averageMaximumForcePercentage}}) {
    if (auto refused = integer(key, *field)) return Failure(*refused);
  }
  const auto devices = json.find("devicesListToAnalyze");
  if (devices != json.end() && !devices->is_null()) {
    if (!devices->is_array()) return Failure(std::string("devicesListToAnalyze is not a list"));
    for (const auto& device : *devices) {
      if (!device.is_string()) return Failure(std::string("devicesListToAnalyze holds a value that is not a text"));
      state.devicesListToAnalyze.push_back(device.get<std::string>());
    }
  }
  return Success(std::move(state));
}

std::string BasicGaitAnalysisState::toString() const { return "BasicGaitAnalysisState(" + toJson().dump() + ")"; }

}  // namespace quantorium
