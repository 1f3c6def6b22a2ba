#pragma once
// The state holders of the two SD-card downloads, one of each for the whole application:
// TesmarDownloadCubit fetches a finished measurement's recordings from its devices (the done
// overview), DownloadAllMeasurementsCubit fetches and combines every recording of the connected
// devices (the download-all page). Each runs one download at a time with a token of its own, so a
// cancel reaches that run only; a start while one runs is refused.
//
// Thread contract: the UI event loop. Made as shared_ptrs; a running download keeps its holder.

#include <QCoro/QCoroTask>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "domain/measurement_identification.h"
#include "foundation/state_holder.h"
#include "foundation/stream.h"
#include "sd_download/measurement_combiner.h"

namespace quantorium {

class MeasurementFileTurns;

struct TesmarDownloadInitial {
  bool operator==(const TesmarDownloadInitial&) const = default;
};
struct TesmarDownloading {
  bool operator==(const TesmarDownloading&) const = default;
};
struct TesmarSyncing {
  bool operator==(const TesmarSyncing&) const = default;
};
struct TesmarApplyingMetadata {
  bool operator==(const TesmarApplyingMetadata&) const = default;
};
struct TesmarDownloadSuccess {
  std::filesystem::path file;
  // The devices (ids) whose cards hold no recording of the measurement, left out of the file.
  std::vector<std::string> withoutRecording;
  bool operator==(const TesmarDownloadSuccess&) const = default;
};
struct TesmarDownloadFailed {
  std::string reason;
  std::vector<std::string> withoutRecording;
  bool operator==(const TesmarDownloadFailed&) const = default;
};
struct TesmarDownloadCancelled {
  bool operator==(const TesmarDownloadCancelled&) const = default;
};

using TesmarDownloadState = std::variant<TesmarDownloadInitial, TesmarDownloading, TesmarSyncing, TesmarApplyingMetadata,
                                         TesmarDownloadSuccess, TesmarDownloadFailed, TesmarDownloadCancelled>;

class TesmarDownloadCubit : public Cubit<TesmarDownloadState>, public std::enable_shared_from_this<TesmarDownloadCubit> {
 public:
  // The downloaded file's note, identification and video synchronisation are written in its turn
  // among `turns`, the program's.
  static std::shared_ptr<TesmarDownloadCubit> create(FileStorageRepository storage, std::shared_ptr<MeasurementFileTurns> turns) {
    return std::shared_ptr<TesmarDownloadCubit>(new TesmarDownloadCubit(std::move(storage), std::move(turns)));
  }

  // The whole download; the outcome is the state. Refused (false at once) while one runs. With a
  // window, each card gives its recording of the measurement, never an older one.
  QCoro::Task<bool> download(std::string comment, std::vector<std::pair<SdCardDevice, TesmarConfiguration>> devices,
                             std::optional<MeasurementIdentification> identification,
                             std::shared_ptr<const TesmarMask> mask, std::string measurementId,
                             std::optional<DeviceRecordingWindow> window = std::nullopt);
  void cancelDownload();
  void reset() { emit(TesmarDownloadInitial{}); }
  bool isRunning() const { return _token.has_value(); }

  // The running download's bytes per device; nothing while none runs.
  Stream<std::optional<DeviceByteProgress>> deviceProgress() const { return _deviceProgress.stream(); }
  const std::optional<DeviceByteProgress>& latestDeviceProgress() const { return _latestProgress; }

  void close() override;

 private:
  TesmarDownloadCubit(FileStorageRepository storage, std::shared_ptr<MeasurementFileTurns> turns)
      : Cubit<TesmarDownloadState>(TesmarDownloadInitial{}), _storage(std::move(storage)), _turns(std::move(turns)) {}
  void pushProgress(std::optional<DeviceByteProgress> progress);

  FileStorageRepository _storage;
  std::shared_ptr<MeasurementFileTurns> _turns;
  std::optional<TransferCancellationToken> _token;
  bool _cancelled = false;
  ValueStreamController<std::optional<DeviceByteProgress>> _deviceProgress;
  std::optional<DeviceByteProgress> _latestProgress;
};

struct DownloadAllMeasurementsState {
  MeasurementCombinerProgress progress = MeasurementCombinerInitial{};
  bool operator==(const DownloadAllMeasurementsState&) const = default;
};

class DownloadAllMeasurementsCubit : public Cubit<DownloadAllMeasurementsState>,
                                     public std::enable_shared_from_this<DownloadAllMeasurementsCubit> {
 public:
  static std::shared_ptr<DownloadAllMeasurementsCubit> create(FileStorageRepository storage) {
    return std::shared_ptr<DownloadAllMeasurementsCubit>(new DownloadAllMeasurementsCubit(std::move(storage)));
  }

  // False at once when a download runs already.
  QCoro::Task<bool> startDownload(std::vector<SdCardDevice> devices);
  // The same, kept by the holder for callers that do not wait (a page may close meanwhile); false
  // when one runs already.
  bool beginDownload(std::vector<SdCardDevice> devices);
  void cancelDownload();
  bool isRunning() const { return _token.has_value(); }

 private:
  explicit DownloadAllMeasurementsCubit(FileStorageRepository storage)
      : Cubit<DownloadAllMeasurementsState>(DownloadAllMeasurementsState{}), _storage(std::move(storage)) {}

  FileStorageRepository _storage;
  std::optional<TransferCancellationToken> _token;
  std::optional<QCoro::Task<bool>> _running;
};

}  // namespace quantorium
