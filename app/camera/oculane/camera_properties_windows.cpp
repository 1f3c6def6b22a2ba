/*
 * Wraps the operations of the camera-properties channel in coroutines that build an argument map,
 * send it through invoke and check the shape of the reply. The public methods mostly pick a method
 * name and hand over to a shared helper. What a null reply means depends on the helper: an error
 * for property and range reads, an empty list for resolutions, nothing for statistics. Recording
 * statistics are the one operation that may leave this channel, for textures owned by a uEye
 * camera.
 */
#include "camera/oculane/camera_properties_windows.h"

#include "camera/oculane/camera_platform.h"
#include "camera/oculane/vistrel.h"

namespace quantorium::oculane {

namespace {

// Channel replies are unwrapped here, so the helpers above it in the call chain see only a value
// or an exception. The registry is held by reference across the await and must outlive the task.
QCoro::Task<EncodableValue> invoke(MethodChannelRegistry& channels, std::string method, EncodableMap arguments) {
  auto invoking = MethodChannel(CameraPropertiesWindows::kChannel, channels).invokeMethod(method, std::move(arguments));
  auto reply = co_await std::move(invoking);
  // The failure has to be tested first, since value() below is meant for a successful reply only.
  if (reply.isFailure()) throw ChannelCallError(*reply.failure());
  co_return std::move(reply).value();
}

// Puts the method name in front of the codec's message, so the error tells which call had the bad
// field.
std::int64_t requiredInt(const EncodableMap& map, std::string_view key, const std::string& method) {
  auto value = requireInt(map, key);
  if (value.isFailure()) throw ChannelTypeError(method + ": " + *value.failure());
  return value.value();
}

// Only an absent or null field gives 0; a field of the wrong type still throws. For flags, 0 is
// neither automatic (1) nor manual (2), so it shows that the plug-in reported no mode.
std::int64_t optionalInt(const EncodableMap& map, std::string_view key, const std::string& method) {
  const auto* value = map.find(key);
  if (!value || value->isNull()) return 0;
  return requiredInt(map, key, method);
}

// A get or range call: a map, or the error "<method> failed" when there is no result.
QCoro::Task<EncodableMap> invokeForMap(MethodChannelRegistry& channels, std::string method, EncodableMap arguments) {
  // method is copied here because the error texts below still use it.
  auto reply = co_await invoke(channels, method, std::move(arguments));
  // Tested before the shape, so a missing result raises CameraPlatformError and not
  // ChannelTypeError.
  if (reply.isNull()) throw CameraPlatformError(method + " failed");
  const auto* map = reply.asMap();
  if (!map) throw ChannelTypeError(method + ": answered " + reply.typeName() + ", not a Map");
  co_return *map;
}

// Serves both property families. Their numbers overlap (pan and brightness are both 0), so the
// method name alone decides which control is read.
QCoro::Task<CameraPropertyValue> getValue(MethodChannelRegistry& channels, std::string method, std::string deviceName, std::int64_t property) {
  auto map = co_await invokeForMap(channels, method, EncodableMap{{"deviceName", EncodableValue(deviceName)},
                                                        {"property", EncodableValue::integer(property)}});
  co_return CameraPropertyValue{requiredInt(map, "value", method), optionalInt(map, "flags", method)};
}

QCoro::Task<CameraPropertyRange> getRange(MethodChannelRegistry& channels, std::string method, std::string deviceName, std::int64_t property) {
  auto map = co_await invokeForMap(channels, method, EncodableMap{{"deviceName", EncodableValue(deviceName)},
                                                        {"property", EncodableValue::integer(property)}});
  // The fields are filled by position and share one type, so reordering CameraPropertyRange would
  // mix them up without a compile error. One unreadable required field fails the whole range.
  co_return CameraPropertyRange{requiredInt(map, "min", method), requiredInt(map, "max", method),
                                requiredInt(map, "step", method), requiredInt(map, "default", method),
                                optionalInt(map, "capsFlags", method)};
}

// The reply's value is dropped; only a failure matters. The value is sent in automatic mode too,
// next to flags 1.
QCoro::Task<> setValue(MethodChannelRegistry& channels, std::string method, std::string deviceName, std::int64_t property, std::int64_t value, PropertyFlags flags) {
  co_await invoke(channels, method, EncodableMap{{"deviceName", EncodableValue(deviceName)},
                                       {"property", EncodableValue::integer(property)},
                                       {"value", EncodableValue::integer(value)},
                                       {"flags", EncodableValue::integer(flags.wireValue())}});
}

// Differs from invokeForMap in taking null as a regular answer; a reply that is neither null nor a
// map still throws.
QCoro::Task<std::optional<EncodableMap>> optionalMap(MethodChannelRegistry& channels, std::string method, EncodableMap arguments) {
  auto reply = co_await invoke(channels, method, std::move(arguments));
  if (reply.isNull()) co_return std::nullopt;
  const auto* map = reply.asMap();
  if (!map) throw ChannelTypeError(method + ": answered " + reply.typeName() + ", not a Map");
  co_return *map;
}

}  // namespace

std::string CameraResolution::toString() const { return std::to_string(width) + "x" + std::to_string(height); }

// The cast sends the enumerator's position, for example exposure as 4, so reordering the enum
// would address another control.
QCoro::Task<CameraPropertyValue> CameraPropertiesWindows::getCameraControl(CameraPlatform& platform, std::string deviceName, CameraControlProperty property) {
  return getValue(platform.channels(), "getCameraControl", std::move(deviceName), static_cast<std::int64_t>(property));
}

QCoro::Task<CameraPropertyRange> CameraPropertiesWindows::getCameraControlRange(CameraPlatform& platform, std::string deviceName,
                                                                               CameraControlProperty property) {
  return getRange(platform.channels(), "getCameraControlRange", std::move(deviceName), static_cast<std::int64_t>(property));
}

// Positions count from brightness at 0 to gain at 9, separately from the camera controls.
QCoro::Task<CameraPropertyValue> CameraPropertiesWindows::getVideoProcAmp(CameraPlatform& platform, std::string deviceName, VideoProcAmpProperty property) {
  return getValue(platform.channels(), "getVideoProcAmp", std::move(deviceName), static_cast<std::int64_t>(property));
}

QCoro::Task<CameraPropertyRange> CameraPropertiesWindows::getVideoProcAmpRange(CameraPlatform& platform, std::string deviceName,
                                                                              VideoProcAmpProperty property) {
  return getRange(platform.channels(), "getVideoProcAmpRange", std::move(deviceName), static_cast<std::int64_t>(property));
}

// The value goes out as given, without a range check here; getCameraControlRange reports the
// limits.
QCoro::Task<> CameraPropertiesWindows::setCameraControl(CameraPlatform& platform, std::string deviceName, CameraControlProperty property,
                                                        std::int64_t value, PropertyFlags flags) {
  return setValue(platform.channels(), "setCameraControl", std::move(deviceName), static_cast<std::int64_t>(property), value, flags);
}

QCoro::Task<> CameraPropertiesWindows::setVideoProcAmp(CameraPlatform& platform, std::string deviceName, VideoProcAmpProperty property,
                                                       std::int64_t value, PropertyFlags flags) {
  return setValue(platform.channels(), "setVideoProcAmp", std::move(deviceName), static_cast<std::int64_t>(property), value, flags);
}

QCoro::Task<std::vector<CameraResolution>> CameraPropertiesWindows::getSupportedResolutions(CameraPlatform& platform, std::string deviceName) {
  static const std::string kMethod = "getSupportedResolutions";
  auto reply = co_await invoke(platform.channels(), kMethod, EncodableMap{{"deviceName", EncodableValue(deviceName)}});
  std::vector<CameraResolution> resolutions;
  // Null means no sizes were reported, which is kept apart from a reply of the wrong type, an
  // error below.
  if (reply.isNull()) co_return resolutions;
  const auto* list = reply.asList();
  if (!list) throw ChannelTypeError(kMethod + ": answered " + reply.typeName() + ", not a List");
  // One malformed entry fails the whole call, so a caller never gets a partial list. Duplicates
  // are kept.
  for (const auto& entry : *list) {
    const auto* map = entry.asMap();
    if (!map) throw ChannelTypeError(kMethod + ": entry is " + entry.typeName() + ", not a Map");
    resolutions.push_back(CameraResolution{requiredInt(*map, "width", kMethod), requiredInt(*map, "height", kMethod)});
  }
  co_return resolutions;
}

QCoro::Task<> CameraPropertiesWindows::setWide(CameraPlatform& platform, std::string deviceName, std::optional<bool> wide) {
  // The optional is tested before its content, so an explicit false gives 0 and not the -1 of an
  // absent preference.
  const std::int64_t value = wide ? (*wide ? 1 : 0) : -1;
  co_await invoke(platform.channels(), "setWide", EncodableMap{{"deviceName", EncodableValue(deviceName)}, {"wide", EncodableValue::integer(value)}});
}

QCoro::Task<std::optional<EncodableMap>> CameraPropertiesWindows::getRecordingStatistics(CameraPlatform& platform, std::int64_t textureId) {
  // Ownership is checked first, so a uEye texture id is never sent to the camera-properties
  // channel by this method.
  if (InitializedCameraUeye::ownsTexture(platform, textureId)) co_return co_await Vistrel::recordingStatistics(platform, textureId);
  co_return co_await optionalMap(platform.channels(), "getRecordingStatistics", EncodableMap{{"textureId", EncodableValue::integer(textureId)}});
}

// There is no uEye branch here: whatever the texture, the camera-properties plug-in is asked.
QCoro::Task<std::optional<EncodableMap>> CameraPropertiesWindows::getPreviewStatistics(CameraPlatform& platform, std::int64_t textureId) {
  return optionalMap(platform.channels(), "getPreviewStatistics", EncodableMap{{"textureId", EncodableValue::integer(textureId)}});
}

}  // namespace quantorium::oculane
