/*
 * Answers the camera-properties method channel. Methods that touch a camera device are recognised
 * by name and run in a worker, where answer() builds a CameraProperties for the request and turns
 * its result into a reply. The others call functions that another native module exports, found
 * through the sources' exports, and turn the records it fills into maps. A method in neither group
 * is reported as not implemented. The sources are shared between the handler and its worker jobs.
 */
#include "camera_properties_plugin.h"

#include <dlfcn.h>

#include <cmath>

#include "foundation/worker.h"

namespace oculane {

using quantorium::EncodableList;
using quantorium::EncodableMap;
using quantorium::EncodableValue;
using quantorium::MethodCall;
using quantorium::MethodResponse;

namespace {

// A missing argument and one that is not a string both give empty text, which findCamera matches
// to no camera.
std::string textArgument(const EncodableMap& arguments, const char* key) {
  const auto* value = arguments.find(key);
  const auto* text = value ? value->asString() : nullptr;
  return text ? *text : std::string();
}

// A 32-bit integer as it is, a 64-bit one by its low 32 bits, anything else the default.
std::int32_t intArgument(const EncodableMap& arguments, const char* key, std::int32_t fallback) {
  const auto* value = arguments.find(key);
  if (!value) return fallback;
  if (const auto* small = std::get_if<std::int32_t>(&value->variant())) return *small;
  if (const auto* large = std::get_if<std::int64_t>(&value->variant())) {
    // Going through unsigned types keeps the bit pattern: 4294967295 becomes -1, and 4294967296
    // becomes 0.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(*large) & 0xffffffffu));
  }
  return fallback;
}

// Without a usable integer the id is -1, which is passed on to the exported function as it is.
std::int64_t textureArgument(const EncodableMap& arguments) {
  const auto* value = arguments.find("textureId");
  const auto texture = value ? value->asInt() : std::nullopt;
  return texture.value_or(-1);
}

EncodableValue i32(std::int32_t value) { return EncodableValue(value); }
EncodableValue i64(std::int64_t value) { return EncodableValue(value); }

// Gives null both when the module is not loaded and when it lacks the symbol, so callers need one
// null check for either case.
template <class Function>
Function exported(void* module, const char* name) {
  return module ? reinterpret_cast<Function>(::dlsym(module, name)) : nullptr;
}

// Runs in the worker and blocks while devices are opened and queried. It expects a name that
// isDeviceMethod accepts, because whatever the branches do not catch is handled as the media type
// request at the end.
MethodResponse answer(const std::string& method, const EncodableMap& arguments, CameraPropertiesSources& sources) {
  // Picks the table and the wording of the errors together: "getCameraControlRange" gives
  // cameraControl and "GetCameraControlRange failed". The two methods without a property set land
  // on videoProcAmp, but do not use it.
  const bool cameraControl = method.find("CameraControl") != std::string::npos;
  const auto set = cameraControl ? PropertySet::cameraControl : PropertySet::videoProcAmp;
  const std::string operation = cameraControl ? "CameraControl" : "VideoProcAmp";
  CameraProperties cameras(sources.cameras());
  const auto device = textArgument(arguments, "deviceName");
  if (method == "getCameraControl" || method == "getVideoProcAmp") {
    const auto read = cameras.read(set, device, intArgument(arguments, "property", 0));
    if (!read) return MethodResponse::error("GET_FAILED", "Get" + operation + " failed");
    return MethodResponse::success(EncodableMap{{"value", i32(read->value)}, {"flags", i32(read->flags)}});
  }
  if (method == "setCameraControl" || method == "setVideoProcAmp") {
    if (!cameras.write(set, device, intArgument(arguments, "property", 0), intArgument(arguments, "value", 0),
                       intArgument(arguments, "flags", 0))) {
      return MethodResponse::error("SET_FAILED", "Set" + operation + " failed");
    }
    return MethodResponse::success();
  }
  if (method == "getCameraControlRange" || method == "getVideoProcAmpRange") {
    const auto range = cameras.range(set, device, intArgument(arguments, "property", 0));
    if (!range) return MethodResponse::error("GET_RANGE_FAILED", "Get" + operation + "Range failed");
    return MethodResponse::success(EncodableMap{{"min", i32(range->min)},
                                                {"max", i32(range->max)},
                                                {"step", i32(range->step)},
                                                {"default", i32(range->defaultValue)},
                                                {"capsFlags", i32(range->capsFlags)}});
  }
  if (method == "getSupportedResolutions") {
    EncodableList sizes;
    // A camera that cannot be found or opened gives an empty list here, not an error.
    for (const auto& size : cameras.supportedResolutions(device)) {
      sizes.emplace_back(EncodableMap{{"width", i32(size.width)}, {"height", i32(size.height)}});
    }
    return MethodResponse::success(std::move(sizes));
  }
  const auto type = cameras.currentMediaType(device);
  // An unknown format is a success without a value, unlike the property methods, which answer with
  // an error code.
  if (!type) return MethodResponse::success();
  return MethodResponse::success(EncodableMap{{"width", i32(type->width)},
                                              {"height", i32(type->height)},
                                              {"fpsNumerator", i32(type->fpsNumerator)},
                                              {"fpsDenominator", i32(type->fpsDenominator)},
                                              {"subtype", type->subtype}});
}

// Compares whole names. A new device method needs both an entry here and a branch in answer();
// with the entry alone it would be answered with the current media type.
bool isDeviceMethod(const std::string& method) {
  for (const char* name : {"getCameraControl", "setCameraControl", "getCameraControlRange", "getVideoProcAmp",
                           "setVideoProcAmp", "getVideoProcAmpRange", "getSupportedResolutions", "getCurrentPinMediaType"}) {
    if (method == name) return true;
  }
  return false;
}

}  // namespace

// Looks up the module's functions without keeping the module loaded, so the pointers are valid
// only while something else in the process holds it. Pointers for absent functions are null and
// must be tested before a call.
CameraPluginExports loadedCameraPluginExports() {
  // Found only when the process has it already: RTLD_NOLOAD never loads it.
  void* module = ::dlopen(kCameraPluginModule, RTLD_LAZY | RTLD_NOLOAD);
  // The values fill the structure by position, so their order must follow that of its members.
  // Each decltype takes the function's type from the member it fills.
  CameraPluginExports exports{
      exported<decltype(CameraPluginExports::setWide)>(module, "OculaneSetWide"),
      exported<decltype(CameraPluginExports::recordingStatistics)>(module, "OculaneGetRecordingStatistics"),
      exported<decltype(CameraPluginExports::previewStatistics)>(module, "OculaneGetPreviewStatistics"),
  };
  // The reference NOLOAD took; the process's own keeps the module.
  if (module) ::dlclose(module);
  // Only the pointers are returned; the handle is already given back.
  return exports;
}

EncodableMap recordingStatisticsMap(const RecordingStatisticsRecord& record) {
  // Sample times come in 100 ns units: 12345 becomes 1234 us, the remainder being dropped. A
  // negative time becomes exactly -1, whatever its size; without that test, -5 would divide to 0
  // and pass for a real time. The host times below are already in microseconds and are copied
  // unchanged.
  auto microseconds = [](std::int64_t hundredNs) { return hundredNs < 0 ? std::int64_t{-1} : hundredNs / 10; };
  return EncodableMap{{"timestampSource", i64(record.timestampSource)},
                      {"samples", i64(static_cast<std::int64_t>(record.samples))},
                      {"firstSampleTimeUs", i64(microseconds(record.firstSampleTime))},
                      {"lastSampleTimeUs", i64(microseconds(record.lastSampleTime))},
                      {"firstHostTimeUs", i64(record.firstHostTimeUs)},
                      {"lastHostTimeUs", i64(record.lastHostTimeUs)}};
}

// Counters and format fields are always present in the map, while the times are optional, so a
// reader has to allow for their keys being absent.
EncodableMap previewStatisticsMap(const PreviewStatisticsRecord& record) {
  EncodableMap map{{"width", i64(record.width)},
                   {"height", i64(record.height)},
                   {"subtypeCode", i64(record.subtypeCode)},
                   {"fpsNumerator", i64(record.fpsNumerator)},
                   {"fpsDenominator", i64(record.fpsDenominator)},
                   {"received", i64(static_cast<std::int64_t>(record.received))},
                   {"prepared", i64(static_cast<std::int64_t>(record.prepared))},
                   {"acquired", i64(static_cast<std::int64_t>(record.acquired))},
                   {"gpuFailures", i64(static_cast<std::int64_t>(record.gpuFailures))},
                   {"previewTransport", record.gpuSurface != 0 ? "gpu_surface" : "pixel_buffer"}};
  // An unknown time (negative, or not a number) leaves its key out.
  const std::pair<const char*, double> times[] = {
      {"gpuPrepareMs", record.gpuPrepareMs}, {"sampleQueueMs", record.sampleQueueMs},
      {"readbackMs", record.readbackMs},     {"sourceAgeMs", record.sourceAgeMs},
      {"bridgeAgeMs", record.bridgeAgeMs},   {"totalAgeMs", record.totalAgeMs},
      {"arrivalAgoMs", record.arrivalAgoMs},
  };
  for (const auto& [key, value] : times) {
    // A comparison with NaN is false, so this one test drops both NaN and negative times. Zero is
    // kept as a measured value.
    if (value >= 0.0) map.set(EncodableValue(key), EncodableValue(value));
  }
  // Set outside the loop because a drift can be negative, and the loop's test would drop it.
  map.set(EncodableValue("timelineDriftMs"), EncodableValue(record.timelineDriftMs));
  return map;
}

quantorium::ChannelRegistration bindCameraPropertiesChannel(quantorium::MethodChannelRegistry& registry,
                                                            CameraPropertiesSources sources) {
  // The handler and its worker jobs hold the same sources through this pointer, so a running job
  // keeps them alive by itself.
  auto shared = std::make_shared<CameraPropertiesSources>(std::move(sources));
  return quantorium::MethodChannel(kCameraPropertiesChannel, registry)
      .setMethodCallHandler([shared](MethodCall call) -> QCoro::Task<MethodResponse> {
        const auto* map = call.arguments.asMap();
        // Arguments that are not a map are treated as an empty map, so the helpers fall back to
        // their defaults instead of the call failing here.
        const EncodableMap arguments = map ? *map : EncodableMap{};
        if (isDeviceMethod(call.method)) {
          // Opening a device and its ioctls stay off the caller's thread.
          co_return co_await quantorium::runInWorker(
              "camera properties", [method = call.method, arguments, shared](const quantorium::CancellationToken&) {
                return answer(method, arguments, *shared);
              });
        }
        // Asked for on each of these calls rather than once at binding, so a module that the
        // process loads later can still be found. From here on the work stays on the calling
        // thread.
        const auto exports = shared->exports();
        if (call.method == "setWide") {
          const auto device = textArgument(arguments, "deviceName");
          // The null test comes first, so a missing function and one that returns false end in the
          // same error. A missing "wide" is passed as -1.
          if (!exports.setWide || !exports.setWide(device.c_str(), intArgument(arguments, "wide", -1))) {
            co_return MethodResponse::error("wide_unavailable", "Camera stream aspect preference is unavailable");
          }
          co_return MethodResponse::success();
        }
        if (call.method == "getRecordingStatistics") {
          RecordingStatisticsRecord record;
          // Missing statistics are not an error: with no function, or one that returns false, the
          // reply is a success without a value and the record is not read. The preview statistics
          // below follow the same rule.
          if (!exports.recordingStatistics || !exports.recordingStatistics(textureArgument(arguments), &record)) {
            co_return MethodResponse::success();
          }
          co_return MethodResponse::success(recordingStatisticsMap(record));
        }
        if (call.method == "getPreviewStatistics") {
          PreviewStatisticsRecord record;
          if (!exports.previewStatistics || !exports.previewStatistics(textureArgument(arguments), &record)) {
            co_return MethodResponse::success();
          }
          co_return MethodResponse::success(previewStatisticsMap(record));
        }
        co_return MethodResponse::notImplemented();
      });
}

// Binds the channel with the default sources and hands the registration to the caller.
std::vector<quantorium::ChannelRegistration> oculanePluginRegisterWithRegistrar(quantorium::MethodChannelRegistry& registry) {
  std::vector<quantorium::ChannelRegistration> registrations;
  registrations.push_back(bindCameraPropertiesChannel(registry));
  return registrations;
}

}  // namespace oculane
