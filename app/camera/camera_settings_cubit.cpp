/*
 * Keeps the capture choices per camera and the list of active cameras, and turns both into JSON
 * and back. Every change copies the current state, edits the copy and emits it. The setters for
 * one camera get its entry from entryOrDefault and hand it back through replaceEntry, so a camera
 * without an entry gains one at its first change. Reading stops at the first bad member and
 * refuses the whole stored state; the constructor therefore saves such a state under a second key
 * before the base class is built on the store.
 */
#include "camera/camera_settings_cubit.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "foundation/named_loggers.h"

namespace quantorium {

namespace {

using Json = nlohmann::ordered_json;

// A missing "settings" or "activeCameraIds" leaves that part empty and is no failure, so {} reads
// as the default state. A member that is present with the wrong type fails the whole read, and the
// message names it.
Result<std::string, CameraSettingsState> readState(const Json& json) {
  if (!json.is_object()) return Failure(std::string("the stored camera settings are not an object"));
  CameraSettingsState state;
  if (auto settings = json.find("settings"); settings != json.end()) {
    if (!settings->is_object()) return Failure(std::string("\"settings\" is not an object"));
    for (const auto& [id, entry] : settings->items()) {
      auto data = CameraSettingsData::fromJson(entry);
      if (data.isFailure()) return Failure("settings of " + id + ": " + *data.failure());
      state.settings.emplace(id, std::move(data).value());
    }
  }
  if (auto ids = json.find("activeCameraIds"); ids != json.end()) {
    if (!ids->is_array()) return Failure(std::string("\"activeCameraIds\" is not an array"));
    for (const auto& id : *ids) {
      if (!id.is_string()) return Failure("\"activeCameraIds\" holds " + id.dump() + ", not a text");
      const auto text = id.get<std::string>();
      // Keeps the first of repeated ids, so ["b", "a", "b"] reads as b, a and the list stays a
      // set, as the comparison by size and sorted content needs.
      if (std::find(state.activeCameraIds.begin(), state.activeCameraIds.end(), text) == state.activeCameraIds.end()) {
        state.activeCameraIds.push_back(text);
      }
    }
  }
  return Success(std::move(state));
}

// Runs before the holder reads its stored state, which it would overwrite with the initial one.
std::shared_ptr<PersistedStateStore> keepUnreadableAside(std::shared_ptr<PersistedStateStore> store) {
  auto stored = store->read(CameraSettingsCubit::kStorageKey);
  if (!stored) return store;
  auto read = readState(*stored);
  // The parsed state is dropped here, since this check needs only the success or the failure text.
  if (read.isSuccess()) return store;
  zelvoLog()->warning("CameraSettingsCubit fromJson failed: " + *read.failure() + "; the stored camera settings are kept as \"" +
                      CameraSettingsCubit::kUnreadableKey + "\"");
  store->write(CameraSettingsCubit::kUnreadableKey, *stored);
  return store;
}

}  // namespace

// Sorts copies, so neither state's own order changes: {a, b} equals {b, a}. The sizes are compared
// first to avoid copying and sorting lists that cannot match.
bool CameraSettingsState::operator==(const CameraSettingsState& other) const {
  if (settings != other.settings || activeCameraIds.size() != other.activeCameraIds.size()) return false;
  auto a = activeCameraIds;
  auto b = other.activeCameraIds;
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  return a == b;
}

std::string CameraSettingsState::toString() const {
  return "CameraSettingsState(" + std::to_string(settings.size()) + " camera(s), " + std::to_string(activeCameraIds.size()) +
         " active)";
}

PersistedStateCodec<CameraSettingsState> CameraSettingsCubit::codec() {
  return {
      [](const CameraSettingsState& state) {
        // Starts as an object because a default Json is null: with no cameras stored, null would
        // be written and readState would refuse it at the next start.
        Json settings = Json::object();
        for (const auto& [id, data] : state.settings) settings[id] = data.toJson();
        return Json{{"settings", std::move(settings)}, {"activeCameraIds", state.activeCameraIds}};
      },
      readState,
  };
}

// keepUnreadableAside runs while the base class arguments are evaluated, hence before any code of
// the base constructor. Moving the call into this constructor's body would be too late.
CameraSettingsCubit::CameraSettingsCubit(CameraSettingsState initial, std::shared_ptr<PersistedStateStore> store)
    : PersistedCubit(std::move(initial), kStorageKey, codec(), keepUnreadableAside(std::move(store))) {}

// Hands out a copy, so the caller's value does not follow later changes.
std::optional<CameraSettingsData> CameraSettingsCubit::getSettings(const std::string& cameraId) const {
  auto it = state().settings.find(cameraId);
  if (it == state().settings.end()) return std::nullopt;
  return it->second;
}

std::map<std::string, oculane::ResolutionPreset> CameraSettingsCubit::getResolutionPresets() const {
  std::map<std::string, oculane::ResolutionPreset> presets;
  for (const auto& [id, data] : state().settings) {
    if (!data.resolutionPresetName) continue;
    // A stored name that matches no preset leaves the camera out of the result, while the name
    // itself stays in the state.
    if (auto preset = enumFromName<oculane::ResolutionPreset>(*data.resolutionPresetName)) presets.emplace(id, *preset);
  }
  return presets;
}

// Has an entry for each camera with stored settings, false included; a camera missing from the
// result has no settings at all.
std::map<std::string, bool> CameraSettingsCubit::getWideModes() const {
  std::map<std::string, bool> modes;
  for (const auto& [id, data] : state().settings) modes.emplace(id, data.wide);
  return modes;
}

CameraSettingsData CameraSettingsCubit::entryOrDefault(const std::string& cameraId) const {
  return getSettings(cameraId).value_or(CameraSettingsData{});
}

// Replaces the entry as a whole. The caller must start from the camera's current entry, or its
// other fields are lost.
void CameraSettingsCubit::replaceEntry(const std::string& cameraId, CameraSettingsData entry) {
  auto next = state();
  next.settings[cameraId] = std::move(entry);
  emit(std::move(next));
}

void CameraSettingsCubit::setResolution(const std::string& cameraId, oculane::ResolutionPreset preset) {
  const std::string name(nameOf(preset));
  zelvoLog()->debug("CameraSettingsCubit setResolution id=" + cameraId + " preset=" + name);
  replaceEntry(cameraId, entryOrDefault(cameraId).withResolutionPresetName(name));
}

// An empty argument leaves its field as it is, so a stored preset can be changed here but not
// cleared.
void CameraSettingsCubit::updateCaptureSettings(const std::string& cameraId, std::optional<bool> wide,
                                                std::optional<std::int64_t> delayMs,
                                                std::optional<oculane::ResolutionPreset> preset) {
  const auto entry = entryOrDefault(cameraId);
  auto updated = entry;
  if (wide) updated.wide = *wide;
  if (delayMs) updated.delayMs = *delayMs;
  if (preset) updated.resolutionPresetName = std::string(nameOf(*preset));
  // Nothing is emitted without a real change. For a camera without an entry, wide=false and
  // delayMs=0 equal the defaults, so the call does not create one.
  if (updated == entry) return;
  replaceEntry(cameraId, std::move(updated));
}

// Replaces the former list rather than adding to it; an empty argument leaves no camera active.
void CameraSettingsCubit::setActiveCameraIds(std::vector<std::string> cameraIds) {
  auto next = state();
  next.activeCameraIds.clear();
  for (auto& id : cameraIds) {
    if (std::find(next.activeCameraIds.begin(), next.activeCameraIds.end(), id) == next.activeCameraIds.end()) {
      next.activeCameraIds.push_back(std::move(id));
    }
  }
  std::string ids;
  for (const auto& id : next.activeCameraIds) ids += (ids.empty() ? "" : ", ") + id;
  // The count and the id text are taken before the state is moved into emit, because the log line
  // below needs them afterwards.
  const auto count = next.activeCameraIds.size();
  emit(std::move(next));
  zelvoLog()->debug("CameraSettingsCubit setActiveCameraIds count=" + std::to_string(count) + " ids={" + ids + "}");
}

// Sets one property and keeps the camera's others; a camera without a control map starts with an
// empty one. Value and flags are stored as given, without a range check.
void CameraSettingsCubit::setCameraControl(const std::string& cameraId, const std::string& property, std::int64_t value,
                                           std::int64_t flags) {
  auto entry = entryOrDefault(cameraId);
  auto controls = entry.cameraControls.value_or(CameraPropertyValues{});
  controls[property] = CameraPropertyValue{value, flags};
  replaceEntry(cameraId, entry.withCameraControls(std::move(controls)));
}

// Works as setCameraControl does, but on the separate video processing map, so the same property
// name can hold a different value in each.
void CameraSettingsCubit::setVideoProcAmp(const std::string& cameraId, const std::string& property, std::int64_t value,
                                          std::int64_t flags) {
  auto entry = entryOrDefault(cameraId);
  auto amps = entry.videoProcAmps.value_or(CameraPropertyValues{});
  amps[property] = CameraPropertyValue{value, flags};
  replaceEntry(cameraId, entry.withVideoProcAmps(std::move(amps)));
}

}  // namespace quantorium
