/*
 * Converts the stored settings of one camera to JSON and back. Writing leaves out the optional
 * members that are not set, and reading gives absent members their defaults, so older or shorter
 * entries still load. Reading reports the first member of the wrong kind as a failure text and
 * returns no partly filled settings.
 */
#include "camera/camera_settings_data.h"

#include <nlohmann/json.hpp>

#include "domain/json_reading.h"

namespace quantorium {

namespace {

using Json = nlohmann::ordered_json;

Json propertiesJson(const CameraPropertyValues& values) {
  Json object = Json::object();
  for (const auto& [name, value] : values) object[name] = Json{{"value", value.value}, {"flags", value.flags}};
  return object;
}

// Tells an absent map from an empty one: without the key the result is an empty optional, while {}
// gives a map with no entries.
Result<std::string, std::optional<CameraPropertyValues>> readProperties(const Json& json, const char* key) {
  using Out = std::optional<CameraPropertyValues>;
  const Json* object = json_reading::find(json, key);
  if (!object) return Success(Out());
  if (!object->is_object()) return Failure("Camera settings field \"" + std::string(key) + "\" is not an object");
  // Within bailOnFail, ~ unwraps a result or ends the lambda with its failure, so one bad property
  // refuses the whole map.
  return bailOnFail([&]() -> Result<std::string, Out> {
    CameraPropertyValues values;
    for (const auto& [name, member] : object->items()) {
      const std::string what = "Camera setting " + std::string(key) + "." + name;
      if (!member.is_object()) return Failure(what + " is not an object");
      const auto value = ~json_reading::whole(member, "value", what);
      const auto flags = ~json_reading::optionalWhole(member, "flags", what);
      // Missing flags read as 0, which is neither automatic (1) nor manual (2).
      values.emplace(name, CameraPropertyValue{value, flags.value_or(0)});
    }
    return Success(Out(std::move(values)));
  });
}

}  // namespace

Json CameraSettingsData::toJson() const {
  Json json{{"wide", wide}, {"delayMs", delayMs}};
  if (resolutionPresetName) json["resolutionPresetName"] = *resolutionPresetName;
  // An empty map is written too: it reads back as present, as it was.
  if (cameraControls) json["cameraControls"] = propertiesJson(*cameraControls);
  if (videoProcAmps) json["videoProcAmps"] = propertiesJson(*videoProcAmps);
  return json;
}

Result<std::string, CameraSettingsData> CameraSettingsData::fromJson(const Json& json) {
  if (!json.is_object()) return Failure(std::string("Camera settings entry is not an object"));
  return bailOnFail([&]() -> Result<std::string, CameraSettingsData> {
    // Starts from the member defaults, so an entry of {} reads as not wide, no delay, no preset
    // name and no property maps.
    CameraSettingsData data;
    if (const Json* wide = json_reading::find(json, "wide")) {
      if (!wide->is_boolean()) return Failure(std::string("Camera settings field \"wide\" is not a bool"));
      data.wide = wide->get<bool>();
    }
    // Looks for the key first because a missing delay is allowed and stays 0; a delay that is
    // present must be a valid number.
    if (json_reading::find(json, "delayMs")) data.delayMs = ~json_reading::whole(json, "delayMs", "Camera settings");
    if (const Json* name = json_reading::find(json, "resolutionPresetName")) {
      if (!name->is_string()) return Failure(std::string("Camera settings field \"resolutionPresetName\" is not a text"));
      data.resolutionPresetName = name->get<std::string>();
    }
    data.cameraControls = ~readProperties(json, "cameraControls");
    data.videoProcAmps = ~readProperties(json, "videoProcAmps");
    return Success(std::move(data));
  });
}

}  // namespace quantorium
