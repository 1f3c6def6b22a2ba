#pragma once
// The camera-properties plug-in: the method channel "oculane/camera_properties" over the system's
// cameras (camera_devices.h) and over three services of the operating system's camera plug-in
// (the wide-stream preference, the recording and preview statistics), looked up among the modules
// already loaded at every call and never loaded; absent, they answer "wide_unavailable" or null.
//
//   auto registrations = oculanePluginRegisterWithRegistrar(registry);   // the runner, at start
//
// Thread contract: the handler answers on the caller's thread; the device work runs in a worker,
// a fresh enumeration per call.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "camera_devices.h"
#include "core/method_channel.h"

namespace oculane {

inline constexpr const char* kCameraPropertiesChannel = "oculane/camera_properties";
// The operating system's camera plug-in, by its file name.
inline constexpr const char* kCameraPluginModule = "liboculane_camera.so";

struct RecordingStatisticsRecord {
  std::uint32_t size = 48;
  std::uint32_t timestampSource = 0;
  std::uint64_t samples = 0;
  std::int64_t firstSampleTime = -1;  // 100 ns units
  std::int64_t lastSampleTime = -1;
  std::int64_t firstHostTimeUs = -1;
  std::int64_t lastHostTimeUs = -1;
};
static_assert(sizeof(RecordingStatisticsRecord) == 48);

struct PreviewStatisticsRecord {
  std::uint32_t size = 128;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t subtypeCode = 0;
  std::uint32_t fpsNumerator = 0;
  std::uint32_t fpsDenominator = 0;
  std::uint64_t received = 0;
  std::uint64_t prepared = 0;
  std::uint64_t acquired = 0;
  double sourceAgeMs = -1.0;
  double bridgeAgeMs = -1.0;
  double totalAgeMs = -1.0;
  double arrivalAgoMs = -1.0;
  double timelineDriftMs = 0.0;
  std::uint32_t gpuSurface = 0;
  double gpuPrepareMs = 0.0;
  std::uint64_t gpuFailures = 0;
  double sampleQueueMs = -1.0;
  double readbackMs = -1.0;
};
static_assert(sizeof(PreviewStatisticsRecord) == 128);

// The camera plug-in's exports; a null one is missing.
struct CameraPluginExports {
  bool (*setWide)(const char* deviceName, std::int32_t preference) = nullptr;
  bool (*recordingStatistics)(std::int64_t textureId, RecordingStatisticsRecord* record) = nullptr;
  bool (*previewStatistics)(std::int64_t textureId, PreviewStatisticsRecord* record) = nullptr;
};
// The exports of kCameraPluginModule when it is loaded already, else none.
CameraPluginExports loadedCameraPluginExports();

quantorium::EncodableMap recordingStatisticsMap(const RecordingStatisticsRecord& record);
quantorium::EncodableMap previewStatisticsMap(const PreviewStatisticsRecord& record);

struct CameraPropertiesSources {
  std::function<std::unique_ptr<CameraEnumerator>()> cameras = v4l2Cameras;
  std::function<CameraPluginExports()> exports = loadedCameraPluginExports;
};

quantorium::ChannelRegistration bindCameraPropertiesChannel(quantorium::MethodChannelRegistry& registry,
                                                            CameraPropertiesSources sources = {});

std::vector<quantorium::ChannelRegistration> oculanePluginRegisterWithRegistrar(quantorium::MethodChannelRegistry& registry);

}  // namespace oculane
