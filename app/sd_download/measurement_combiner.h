#pragma once
// "Download all": every recording on the cards of the connected pressure devices is fetched,
// the recordings of one measurement are grouped (by recording name, then by start within 1 s), and
// each group becomes one container. A group never holds two recordings of one device; a group that
// cannot be synchronised is reported beside the others and does not hide them.
//
// Thread contract: the caller's event loop; one combiner per run.

#include <QCoro/QCoroTask>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "domain/date_time.h"
#include "sd_download/sd_card_download.h"

namespace quantorium {

struct CombinedMeasurementsWithFailed {
  std::vector<std::filesystem::path> combined;
  // device id -> the recording's start as "yyyy-MM-dd HH:mm:ss" (local)
  std::map<std::string, std::string> failed;
  bool operator==(const CombinedMeasurementsWithFailed&) const = default;
};

struct MeasurementCombinerInitial {
  bool operator==(const MeasurementCombinerInitial&) const = default;
};
struct MeasurementCombinerDownloading {
  // per device id, in download order: its files' progress
  std::vector<std::pair<std::string, std::vector<std::pair<std::string, DownloadFileProgress>>>> fileProgress;
  std::map<std::string, DeviceFileCount> deviceCounts;
  bool operator==(const MeasurementCombinerDownloading&) const = default;
};
struct MeasurementCombinerMatching {
  bool operator==(const MeasurementCombinerMatching&) const = default;
};
struct MeasurementCombinerSerializing {
  // group start (microseconds since the epoch) -> its latest status
  std::map<std::int64_t, SyncTesmarFromRawFileStatus> statusByRecording;
  bool operator==(const MeasurementCombinerSerializing&) const = default;
};
struct MeasurementCombinerCompleted {
  CombinedMeasurementsWithFailed result;
  bool operator==(const MeasurementCombinerCompleted&) const = default;
};
struct MeasurementCombinerError {
  std::string message;
  std::optional<TesmarDownloadFailure> failure;
  bool operator==(const MeasurementCombinerError& o) const { return message == o.message; }
};

using MeasurementCombinerProgress =
    std::variant<MeasurementCombinerInitial, MeasurementCombinerDownloading, MeasurementCombinerMatching,
                 MeasurementCombinerSerializing, MeasurementCombinerCompleted, MeasurementCombinerError>;

// One downloaded recording: its file, its device (by place in the device list) and header values.
struct DownloadedRecording {
  std::filesystem::path file;
  std::size_t device = 0;
  std::string deviceId;
  std::int64_t startUs = 0;
  std::vector<std::uint8_t> embeddedConfiguration;
  std::optional<std::pair<std::int64_t, int>> nameKey;  // (recording time s, random number) when readable
};

// Groups by name key (same time and random number), then the rest by start within marginUs of a
// group's first; a recording whose device is in the group already opens a new one.
std::vector<std::vector<DownloadedRecording>> groupDownloadedRecordings(std::vector<DownloadedRecording> recordings,
                                                                        std::int64_t marginUs = 1'000'000);

class MeasurementCombiner {
 public:
  using ProgressSink = std::function<void(const MeasurementCombinerProgress&)>;

  MeasurementCombiner(std::vector<SdCardDevice> devices, ProgressSink progress)
      : _devices(std::move(devices)), _progress(std::move(progress)) {}

  QCoro::Task<Result<TesmarDownloadFailure, CombinedMeasurementsWithFailed>> combineMeasurements(
      TransferCancellationToken token, FileStorageRepository storage);

 private:
  void report(const MeasurementCombinerProgress& progress) {
    if (_progress) _progress(progress);
  }

  std::vector<SdCardDevice> _devices;
  ProgressSink _progress;
};

}  // namespace quantorium
