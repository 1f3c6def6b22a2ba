#pragma once
// The recordings on a set of force devices: found and described (MeasurementInfo), grouped into the
// recordings that paired sensors made together, and downloaded group by group. Runs synchronously
// in the worker that owns the devices; devices and recordings are read strictly one after another.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/file_storage_repository.h"
#include "foundation/result.h"
#include "foundation/worker.h"
#include "usb_force/libft4222/usb_device_factory.h"
#include "force_format/force_recording.h"

namespace quantorium {

// The key of one group of recordings: the recording that opened it.
struct UniqueObmHeader {
  std::string deviceName;
  DateTime startDateTime;
  std::vector<std::string> pairedSensorsData;

  std::vector<std::string> pairedSensorsDataIncludingSelf() const;
  bool operator==(const UniqueObmHeader&) const = default;

  // Groups in the order they were opened, each with its recordings in the order they were added.
  static std::vector<std::pair<UniqueObmHeader, std::vector<MeasurementInfo>>> clusterByStartTime(
      const std::vector<MeasurementInfo>& infos);
};

bool isWithinThreshold(const UniqueObmHeader& key, const MeasurementInfo& info);
bool hasSamePairedSensors(const UniqueObmHeader& key, const MeasurementInfo& info);

struct DeviceReadFailure {
  int deviceIndex = 0;
  std::string reason;
  bool operator==(const DeviceReadFailure&) const = default;
};

// What the scan of several devices found; a device that failed is listed with its reason and the
// recordings of the others stay.
struct FoundMeasurements {
  std::vector<MeasurementInfo> infos;
  std::vector<DeviceReadFailure> failures;
};

FoundMeasurements readMeasurementInfosFor(const LibFtDevices& devices, bool disconnectOnDone = true);

struct DownloadUsbProgressState {
  std::string deviceName;
  int measurementIndex = 0;
  bool operator==(const DownloadUsbProgressState&) const = default;
};

using GroupDownload = Result<std::string, std::vector<DownloadedForceRecording>>;

// The groups of a set of devices, downloaded one at a time, the recordings of a group one after
// another. A group whose download fails is a Failure naming why (an error item fails its recording
// and the group, never a shorter recording); the next group follows. After the last group (or when
// the reader is destroyed before) every device is disconnected.
//
// The download runs on the reader's own download worker, so a caller can decode a group's blocks
// while later ones still download. onProgress is called there, after each recording's blocks were
// read and before its blocks end.
class MeasurementGroupReader {
 public:
  MeasurementGroupReader(LibFtDevices devices,
                         std::vector<std::pair<UniqueObmHeader, std::vector<MeasurementInfo>>> groups,
                         std::function<void(const DownloadUsbProgressState&)> onProgress);
  ~MeasurementGroupReader();
  MeasurementGroupReader(MeasurementGroupReader&&) = default;
  MeasurementGroupReader& operator=(MeasurementGroupReader&&) = delete;

  std::size_t groupCount() const { return _groups.size(); }
  // The download worker's lines go to a log archive of its own in this storage, as an isolate's
  // do; without it they go to the worker's default loggers.
  void logDownloadsTo(FileStorageRepository storage) { _logsTo = std::move(storage); }
  // For a reader that reads each recording's blocks once, in order, one recording after another:
  // the download holds at most this many blocks of a recording that the reader has not let go.
  // When a recording before the group's last is longer than that, the first block of every
  // recording comes before the rest, as the reader looks at those first; a group whose recordings
  // share a device is held whole. 0 (the default): every block is held until the group ends. A
  // bounded group's blocks are abandoned when it ends (finishGroup), read or not.
  void holdAtMost(std::size_t blocks) { _held = blocks; }
  // The next group, downloaded completely.
  std::optional<GroupDownload> next();
  // The next group with its download started: its recordings, whose blocks arrive meanwhile (a
  // failed download fails the blocks of its recording and of the group's later recordings).
  // Nothing after the last group.
  std::optional<std::vector<DownloadedForceRecording>> startNext();
  // Waits for the download of the group startNext gave and reports it, as next() would.
  Result<std::string> finishGroup();

 private:
  void finish();

  LibFtDevices _devices;
  std::vector<std::pair<UniqueObmHeader, std::vector<MeasurementInfo>>> _groups;
  std::function<void(const DownloadUsbProgressState&)> _onProgress;
  std::size_t _next = 0;
  bool _finished = false;
  std::optional<FileStorageRepository> _logsTo;
  std::size_t _held = 0;
  std::unique_ptr<WorkerThread> _downloader;
  // The blocks of the group being downloaded, until finishGroup().
  std::vector<std::shared_ptr<DownloadedBlocks>> _inFlight;
};

struct MeasurementsToRead {
  MeasurementGroupReader groups;
  std::vector<DeviceReadFailure> failures;
};

// Finds and groups the recordings (devices stay connected), reports the number of groups, and
// returns the reader of the groups.
MeasurementsToRead readMeasurementsFor(const LibFtDevices& devices,
                                       std::function<void(int)> numberOfMeasurementsCallback = {},
                                       std::function<void(const DownloadUsbProgressState&)> onProgress = {});

}  // namespace quantorium
