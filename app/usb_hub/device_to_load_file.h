#pragma once
// Recordings on force devices into .load files, one file per recording group. The group reader
// downloads one group at a time; each group is handed to the .load writer while its blocks still
// download, and the next group is read once the writer is done with it.
// Runs synchronously in the worker that owns the devices.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/file_storage_repository.h"
#include "foundation/result.h"
#include "hub/usb_connection_hub.h"
#include "usb_force/libft4222/measurement_scan.h"

namespace quantorium {

// Writes the downloaded recordings of one group (in group order) into a new .load file. Their
// blocks may still be arriving: a writer reads them as they come (their pages wait for them) and
// writes nothing for a group whose blocks end in a failure.
// The phases of one group's writing, for a caller that shows them.
struct GroupWriteObserver {
  std::function<void()> onStartReadPackets;
  std::function<void()> onStartSync;
  std::function<void()> onStopSync;
  // The chunks written so far, over all devices of the group.
  std::function<void(std::int64_t)> onChunksWritten;
};

class LoadFileGroupWriter {
 public:
  virtual ~LoadFileGroupWriter() = default;
  virtual Result<std::string, std::filesystem::path> write(const std::vector<DownloadedForceRecording>& group,
                                                           const FileStorageRepository& storage) = 0;
  // A writer that has no phases to tell writes as above.
  virtual Result<std::string, std::filesystem::path> write(const std::vector<DownloadedForceRecording>& group,
                                                           const FileStorageRepository& storage,
                                                           const GroupWriteObserver&) {
    return write(group, storage);
  }
  // A writer that reads each recording's pages once, in group order, recording after recording
  // (through OmbrilexPacketPages), lets the download hold back at this many blocks of a recording
  // (MeasurementGroupReader::holdAtMost). 0: the download holds every block of the group.
  virtual std::size_t blocksHeldAtMost() const { return 0; }
};

struct DevicesToLoadFilesCallbacks {
  // Each written file with the position of its group among the groups read.
  std::function<void(const std::filesystem::path&, int)> onFile;
  // After each recording's blocks were read.
  std::function<void(const DownloadUsbProgressState&)> onProgress;
  // The number of groups, once, after the grouping.
  std::function<void(int)> numberOfMeasurements;
  // Around the raw data analysis of each group.
  std::function<void()> onStartRawDataAnalysis;
  std::function<void()> onEndRawDataAnalysis;
  GroupWriteObserver writing;
};

// Frames in one 2048-byte page of packets.
int framesPerPageFrom(int basicPacketSize, int measurementsPerPackage, int numberOfAreas);

// A recording whose first data page (the page after its start marker) is empty starts one page of
// frames later: its start moves on by those frames' time and its frame count drops by them. A
// recording that cannot be looked at (a short block, a zero packet size) stays as it is.
DownloadedForceRecording rawDataAnalysis(DownloadedForceRecording recording);

using DeviceToLoadFileResult = Result<DeviceToLoadFileFailure, std::filesystem::path>;

// The written files first, in group order, then the groups that failed, in group order. A group
// whose download fails has no entry (its reason is logged); a failure of the whole scan fails.
Result<std::string, std::vector<DeviceToLoadFileResult>> devicesToLoadFiles(const LibFtDevices& devices,
                                                                            const FileStorageRepository& storage,
                                                                            LoadFileGroupWriter& writer,
                                                                            const DevicesToLoadFilesCallbacks& callbacks);

}  // namespace quantorium
