#pragma once
// The .load writer of a download: a group's recordings decoded into frames, synchronised to the
// latest start among them (frames before it dropped, each device brought to the count its header's
// times imply), and written as one file named by that start.
//
// Thread contract: synchronous; runs in the download's worker.

#include <filesystem>
#include <string>
#include <vector>

#include "domain/ombrilex_measurement.h"
#include "usb_hub/device_to_load_file.h"

namespace quantorium {

// The headers a recording's own header gives: one device, named after it, with its division's
// areas and default colours.
OmbrilexMeasurementMainHeader ombrilexMainHeaderFrom(const MeasurementInfo& info);
OmbrilexDeviceOfflineProperties ombrilexOfflinePropertiesFrom(const MeasurementInfo& info);
OmbrilexMeasurementSensorHeader ombrilexSensorHeaderFrom(const MeasurementInfo& info);

// The frames go into the file as they are decoded, and the blocks read are let go, so a group of
// any length takes the same memory.
class OmbrilexLoadFileGroupWriter final : public LoadFileGroupWriter {
 public:
  // Frames are synchronised in parts of this many.
  static constexpr std::size_t kFramesPerSyncPart = 240'000;
  // Blocks of 128 KiB a recording's download may hold ahead of the decoding: 4 MiB, some 16 ms of
  // download, so a decoding thread that waits its turn on a busy machine does not stop the download.
  static constexpr std::size_t kBlocksAhead = 32;

  // A group whose start another file already has gets the next free name ("-2", "-3", ...): no
  // file is ever replaced.
  Result<std::string, std::filesystem::path> write(const std::vector<DownloadedForceRecording>& group,
                                                   const FileStorageRepository& storage) override;
  Result<std::string, std::filesystem::path> write(const std::vector<DownloadedForceRecording>& group,
                                                   const FileStorageRepository& storage,
                                                   const GroupWriteObserver& observer) override;
  std::size_t blocksHeldAtMost() const override { return kBlocksAhead; }
};

}  // namespace quantorium
