/*
 * Sends saved uEye settings back to a camera through Vistrel::call. applyUeyeProperties walks
 * kApplyOrder and reads a fresh property map before a saved value goes out, so limits and locks
 * are judged against the camera's present state. The image format takes its own route:
 * imageFormatRequest builds one request from the map without calling the plug-in, and
 * configureImageFormat sends it and resizes the preview. The small helpers read single fields of
 * an entry and use a fallback where a field is absent or has another type.
 */
#include "camera/oculane/camera_properties_ueye.h"

#include <algorithm>
#include <optional>

#include "camera/oculane/vistrel.h"

namespace quantorium::oculane {

namespace {

// Applied one by one in this order; the image format goes just before the pixel clock, which
// depends on it.
constexpr const char* kApplyOrder[] = {"ueyeTriggerMode", "ueyeShutterMode", "ueyePixelClock",
                                       "ueyeFrameRate",   "ueyeGamma",       "ueyeBrightnessTarget",
                                       "ueyeExposureUs",  "ueyeGain",        "ueyeGpioOverlay"};

// The result points into properties, so it is valid only while that map lives. Null covers both an
// unknown id and a value that is not a map.
const EncodableMap* entryOf(const EncodableMap& properties, std::string_view id) {
  const auto* value = properties.find(id);
  return value ? value->asMap() : nullptr;
}

// A value that is present but not a whole number also gives the fallback.
std::int64_t intOf(const EncodableMap& entry, std::string_view key, std::int64_t fallback) {
  const auto* value = entry.find(key);
  if (!value) return fallback;
  return value->asWholeNumber().value_or(fallback);
}

bool boolOf(const EncodableMap& entry, std::string_view key) {
  const auto* value = entry.find(key);
  return value && value->asBool() == true;
}

// Nothing when the entry has no choice list.
std::optional<std::vector<std::int64_t>> choicesOf(const EncodableMap& entry) {
  const auto* value = entry.find("choices");
  // A null "choices" counts as no list, so the value is limited by range instead.
  if (!value || value->isNull()) return std::nullopt;
  std::vector<std::int64_t> choices;
  if (const auto* list = value->asList()) {
    for (const auto& item : *list) {
      if (auto n = item.asWholeNumber()) choices.push_back(*n);
    }
  } else if (const auto* ints = std::get_if<std::vector<std::int64_t>>(&value->variant())) {
    // Integers may also arrive as a typed 64-bit or 32-bit vector, which the asList branch does
    // not cover.
    choices = *ints;
  } else if (const auto* ints32 = std::get_if<std::vector<std::int32_t>>(&value->variant())) {
    choices.assign(ints32->begin(), ints32->end());
  }
  // A "choices" value of some other type ends here as an empty list, not as nothing, and
  // rejectsChoice then refuses every value.
  return choices;
}

bool rejectsChoice(const EncodableMap& entry, std::int64_t value) {
  auto choices = choicesOf(entry);
  return choices && std::find(choices->begin(), choices->end(), value) == choices->end();
}

// With min 10 and max 100, 250 becomes 100. Crossed bounds return the value as it is, because
// std::clamp is undefined when lo is above hi.
std::int64_t clampToEntry(const EncodableMap& entry, std::int64_t value) {
  auto lo = intOf(entry, "min", value);
  auto hi = intOf(entry, "max", value);
  if (hi < lo) return value;
  return std::clamp(value, lo, hi);
}

// Integer division drops the remainder: 1285 with step 8 gives 8 * 160 = 1280. The check on step
// also keeps zero out of the division.
std::int64_t roundDownToStep(std::int64_t value, std::int64_t step) {
  if (step < 1) return value;
  return step * (value / step);
}

std::optional<std::int64_t> requestInt(const EncodableMap& request, std::string_view key) {
  const auto* value = request.find(key);
  return value ? value->asInt() : std::nullopt;
}

// Both parameters are references, so the caller must keep them alive until the task ends;
// applyUeyeProperties holds deviceId in its own coroutine frame.
QCoro::Task<EncodableMap> readProperties(CameraPlatform& platform, const std::string& deviceId) {
  auto reading = Vistrel::call(platform, "properties", deviceId);
  co_return co_await std::move(reading);
}

}  // namespace

EncodableMap CameraPropertiesUeye::imageFormatRequest(const EncodableMap& properties, const UeyeSavedProperties& saved) {
  EncodableMap request;
  for (const auto& key : kImageFormatKeys) {
    const auto* entry = entryOf(properties, key.propertyId);
    auto value = saved.find(key.propertyId);
    if (!entry || value == saved.end() || boolOf(*entry, "locked")) continue;
    if (rejectsChoice(*entry, value->second.value)) continue;
    auto v = clampToEntry(*entry, value->second.value);
    // A choice must go out exactly as listed, so only values without a choice list are rounded.
    if (!choicesOf(*entry)) v = roundDownToStep(v, intOf(*entry, "step", 1));
    request.set(key.requestKey, EncodableValue::integer(v));
  }
  // The loop below writes offsets even if none were saved, so without this return an inapplicable
  // format would still produce a request.
  if (request.empty()) return request;

  // The offsets must leave room for the size on the sensor, even when only the size was saved.
  struct Axis {
    const char* sizeId;
    const char* sizeKey;
    const char* offsetId;
    const char* offsetKey;
  };
  for (const Axis& axis : {Axis{"ueyeWidth", "width", "ueyeOffsetX", "x"}, Axis{"ueyeHeight", "height", "ueyeOffsetY", "y"}}) {
    const auto* sizeEntry = entryOf(properties, axis.sizeId);
    const auto* offsetEntry = entryOf(properties, axis.offsetId);
    if (!sizeEntry || !offsetEntry) continue;
    // The size about to be requested counts first, then the camera's current one.
    auto size = requestInt(request, axis.sizeKey).value_or(intOf(*sizeEntry, "value", 0));
    auto offset = requestInt(request, axis.offsetKey).value_or(intOf(*offsetEntry, "value", 0));
    auto lo = intOf(*offsetEntry, "min", 0);
    // The largest size stands for the sensor's extent. With width max 1936 and width 1280, hi is
    // 656, so a saved offset of 800 becomes 656.
    auto hi = intOf(*sizeEntry, "max", size) - size;
    offset = hi < lo ? lo : std::clamp(offset, lo, hi);
    offset = roundDownToStep(offset, intOf(*offsetEntry, "step", 1));
    request.set(axis.offsetKey, EncodableValue::integer(offset));
  }
  return request;
}

QCoro::Task<EncodableMap> CameraPropertiesUeye::configureImageFormat(CameraPlatform& platform, std::string deviceId,
                                                                    EncodableMap request) {
  // deviceId is copied, not moved, because updateImageSize needs it after the await.
  auto configuring = Vistrel::call(platform, "configureFormat", deviceId, std::move(request));
  auto answer = co_await std::move(configuring);
  const auto* width = entryOf(answer, "ueyeWidth");
  const auto* height = entryOf(answer, "ueyeHeight");
  if (width && height) {
    InitializedCameraUeye::updateImageSize(
        platform, deviceId, PreviewSize{static_cast<double>(intOf(*width, "value", 0)), static_cast<double>(intOf(*height, "value", 0))});
  }
  co_return answer;
}

QCoro::Task<> CameraPropertiesUeye::applyUeyeProperties(CameraPlatform& platform, std::string deviceId,
                                                        UeyeSavedProperties saved) {
  if (saved.empty()) co_return;
  bool hasFormat = std::any_of(std::begin(kImageFormatKeys), std::end(kImageFormatKeys),
                               [&](const FormatKey& key) { return saved.contains(key.propertyId); });
  for (const char* id : kApplyOrder) {
    // The format is tied to this step of the order, not to a saved pixel clock, so it is sent even
    // when saved holds no "ueyePixelClock".
    if (hasFormat && std::string_view(id) == "ueyePixelClock") {
      auto properties = co_await readProperties(platform, deviceId);
      auto request = imageFormatRequest(properties, saved);
      if (!request.empty()) co_await configureImageFormat(platform, deviceId, std::move(request));
    }
    auto value = saved.find(id);
    if (value == saved.end()) continue;
    // Read again for each value, since the format or an earlier property may have moved this one's
    // limits.
    auto properties = co_await readProperties(platform, deviceId);
    const auto* entry = entryOf(properties, id);
    if (!entry || boolOf(*entry, "locked") || rejectsChoice(*entry, value->second.value)) continue;
    // Automatic needs both the saved flag and the camera's present support; otherwise the saved
    // number is sent as a manual value.
    bool automatic = value->second.flags == 1 && boolOf(*entry, "supportsAuto");
    EncodableMap arguments{{"property", EncodableValue(std::string(id))},
                           {"value", EncodableValue::integer(clampToEntry(*entry, value->second.value))},
                           {"flags", EncodableValue::integer(automatic ? 1 : 2)}};
    auto setting = Vistrel::call(platform, "set", deviceId, std::move(arguments));
    co_await std::move(setting);
  }
}

}  // namespace quantorium::oculane
