#pragma once
// Raw device recordings on disk for the SD-card download tests, written in the device format by the
// simulated mats' recorder: each frame's values follow a pattern of the frame's place in the file.

#include <cstdint>
#include <filesystem>
#include <algorithm>
#include <fstream>
#include <map>
#include <utility>
#include <vector>
#include <optional>
#include <string>

#include "core/app_config.h"
#include "core/file_storage_repository.h"
#include "foundation/completer.h"
#include "hub/simulated_raw_recording.h"
#include "refusing_tesmar_device.h"
#include "tesmar_files/sensor_configuration_file.h"

namespace quantorium::testing {

// A value per frame and cell that is never 0, so every frame is loaded.
inline std::int16_t rawValueOf(std::int64_t frame, int cell) { return std::int16_t(1 + (frame * 7 + cell) % 500); }

struct RawRecordingPlan {
  std::string deviceId;
  std::int64_t startUs = 0;
  double rateHz = 100;
  std::int64_t frames = 0;
  std::optional<TesmarConfiguration> configuration;  // embedded when given
  std::optional<Bytes> embeddedBytes;                // embedded as they are, over `configuration`
  int cells = 4;
  std::int16_t valueOffset = 0;
  std::string recordingName = "260101_101010_AP01_0001";
  // Frames [first, second) the card lacks (it began late, lost them, ended early).
  std::vector<std::pair<std::int64_t, std::int64_t>> leftOut;
  // Frame n stamped at this time instead of its own (a corrupt stamp).
  std::map<std::int64_t, std::int64_t> stampedAt;
  // The header's duration instead of the span of the frames written.
  std::optional<std::int64_t> headerDurationUs;
};

// The time frame n of a plan has on its card.
inline std::int64_t rawFrameTimeOf(const RawRecordingPlan& plan, std::int64_t n) {
  const double interval = plan.rateHz >= 1e-3 ? 1'000'000.0 / plan.rateHz : 10'000;
  const auto stamped = plan.stampedAt.find(n);
  return stamped != plan.stampedAt.end() ? stamped->second : plan.startUs + std::int64_t(interval * double(n));
}

inline bool rawFrameHeld(const RawRecordingPlan& plan, std::int64_t n) {
  return std::none_of(plan.leftOut.begin(), plan.leftOut.end(), [n](const auto& range) { return n >= range.first && n < range.second; });
}

inline Bytes rawRecordingBytes(const RawRecordingPlan& plan) {
  SimulatedRawRecording recording;
  // Rates no device has (denormal ones among them) keep the frames 10 ms apart.
  const double interval = plan.rateHz >= 1e-3 ? 1'000'000.0 / plan.rateHz : 10'000;
  std::int64_t firstHeld = 0;
  while (firstHeld < plan.frames && !rawFrameHeld(plan, firstHeld)) ++firstHeld;
  for (std::int64_t n = 0; n < plan.frames; ++n) {
    if (!rawFrameHeld(plan, n)) continue;
    TesmarFrame::RawValues values;
    for (int c = 0; c < plan.cells; ++c) values.push_back(std::int16_t(rawValueOf(n, c) + plan.valueOffset));
    recording.append(TesmarFrame(DateTime::local(rawFrameTimeOf(plan, n)), std::move(values), n));
  }
  SimulatedRawFileHeader header{.recordingName = plan.recordingName,
                                .deviceId = plan.deviceId,
                                .deviceName = "Mat " + plan.deviceId,
                                // A card that began late names the start of its first frame.
                                .startTimeUs = plan.startUs + std::int64_t(interval * double(firstHeld)),
                                .rateHz = plan.rateHz};
  if (plan.configuration) header.configuration = TesmarConfigurationFileMagician::configurationFileBytes(*plan.configuration);
  if (plan.embeddedBytes) header.configuration = *plan.embeddedBytes;
  Bytes bytes = recording.file(header).joined();
  // The duration is the header's 64-bit field at byte 28.
  if (plan.headerDurationUs && bytes.size() >= 36) {
    for (int i = 0; i < 8; ++i) bytes[28 + i] = std::uint8_t(std::uint64_t(*plan.headerDurationUs) >> (8 * i));
  }
  return bytes;
}

inline std::filesystem::path writeRawRecording(const std::filesystem::path& file, const RawRecordingPlan& plan) {
  const Bytes bytes = rawRecordingBytes(plan);
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return file;
}

// A device whose card is a folder: lists its data/ folder (plus names a hostile card may list)
// and copies a file out in two progress steps.
class CardDevice final : public RefusingTesmarDevice {
 public:
  CardDevice(std::string id, std::filesystem::path card) : RefusingTesmarDevice(std::move(id), TesmarState::connected), card(std::move(card)) {}

  DeviceTask<TesmarDirectory> getFolders(std::string path) override {
    if (path != "/sdcard/data") co_return refused();
    TesmarDirectory listing;
    for (const auto& entry : std::filesystem::directory_iterator(card / "data")) listing.files.push_back(entry.path().filename().string());
    std::sort(listing.files.begin(), listing.files.end());
    for (const auto& name : extraNames) listing.files.push_back(name);
    co_return Success(listing);
  }
  DeviceTask<std::filesystem::path> downloadFile(std::string devicePath, std::filesystem::path localPath,
                                                 DownloadProgress progress, TransferCancellationToken token) override {
    requested.push_back(devicePath);
    if (token.isCancelled()) co_return Failure(SensorControllerFailure(std::string("cancelled")));
    const auto source = card / devicePath;
    const auto size = std::int64_t(std::filesystem::file_size(source));
    if (progress) progress(size / 2, size);
    if (gate) {
      auto opened = gate->future();
      co_await std::move(opened);
      if (token.isCancelled()) co_return Failure(SensorControllerFailure(std::string("cancelled")));
    }
    std::filesystem::copy_file(source, localPath, std::filesystem::copy_options::overwrite_existing);
    if (progress) progress(size, size);
    co_return Success(localPath);
  }

  std::filesystem::path card;
  std::vector<std::string> extraNames;
  std::vector<std::string> requested;
  // When set, each transfer waits halfway until it completes.
  std::optional<Completer<bool>> gate;
};

inline FileStorageRepository rawSyncStorageAt(const std::filesystem::path& root) {
  return FileStorageRepository(StorageAppConfig().withRoot(DirEntry{"/unused", root.string(), false}), root);
}

}  // namespace quantorium::testing
