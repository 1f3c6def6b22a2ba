#pragma once
// Keeps or discards a finished live recording. Saving writes the identification and note the user
// entered into the temporary file (beside it, then renamed), then copies it into the dated
// measurement folder under a name made from the recording's start time; an existing file there is
// never replaced: the copy takes the first free name ("..._2.tesmar", "..._3.tesmar", ...).
// A measurement kept from its devices' own recordings instead leaves no stream copy either, so that
// no later start takes it for a recording left unsaved and puts the measurement into the archive a
// second time; but only once the kept file is checked to hold all of it: the same measurement,
// every frame of every device of the stream's copy found there as the same measured frame (its
// device, its time within half a period, its values), flushed on disk.
// Discarding deletes, as chosen, the temporary file and the devices' own SD-card recordings of the
// measurement: only well-named recordings that started within the measurement's time window (at
// most 3 minutes before its start, not after its end).
//
// Thread contract: the UI event loop; file work runs in workers. Made as a shared_ptr; a running
// save or discard keeps it alive.

#include <QCoro/QCoroTask>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/atomic_file.h"
#include "core/file_storage_repository.h"
#include "domain/date_time.h"
#include "domain/enum_names.h"
#include "domain/measurement_identification.h"
#include "foundation/state_holder.h"
#include "link/protocol/delete_option.h"
#include "link/protocol/device_recording_name.h"
#include "measuring/measuring_info.h"

namespace quantorium {

class MeasurementFileTurns;

enum class TesmarLiveMeasurementState { initial, saving, saveSuccess, deleting, deleteSuccess, error };

template <>
struct EnumNames<TesmarLiveMeasurementState> {
  static constexpr std::string_view typeName = "TesmarLiveMeasurementState";
  static constexpr std::array<std::string_view, 6> names = {"initial", "saving", "saveSuccess", "deleting", "deleteSuccess", "error"};
};

// Where a device keeps its recordings.
inline constexpr const char* kDeviceRecordingFolder = "/sdcard/data";

// Frames of one device that only the stream's copy holds: the device-clock times of the first and
// the last of them, and how many.
struct StreamOnlySpan {
  std::int64_t fromUs = 0;
  std::int64_t toUs = 0;
  std::int64_t frames = 0;
  bool operator==(const StreamOnlySpan&) const = default;
};

// What became of the stream's copy when the measurement was kept elsewhere.
struct StreamCopyDrop {
  bool dropped = false;
  // The devices (tesmarIds, in the copy's order) whose frames the kept file lacks, wholly or in part.
  std::vector<std::string> onlyInStream;
  // For each of them, where its frames only the copy holds lie; empty: all of its frames.
  std::vector<std::vector<StreamOnlySpan>> onlyInStreamSpans;
  // The copy's start, which the spans are told from.
  std::int64_t streamStartUs = 0;
  bool operator==(const StreamCopyDrop&) const = default;
};

class TesmarLiveMeasurementSerializer : public Cubit<TesmarLiveMeasurementState>,
                                        public std::enable_shared_from_this<TesmarLiveMeasurementSerializer> {
 public:
  // A device recording may have started this long before the measurement's start.
  static constexpr std::chrono::minutes kRecordingLead{3};
  // Device clocks and the host's may differ this much at the measurement's end.
  static constexpr std::chrono::minutes kClockSlack{1};

  // What the user enters is written into the recording in its turn among `turns`, the program's.
  static std::shared_ptr<TesmarLiveMeasurementSerializer> create(FileStorageRepository storage,
                                                                 std::shared_ptr<MeasurementFileTurns> turns);

  // `ready`: ends once the file is written to its end (its totals follow the stop); save, discard
  // and drop wait for it, so that nothing copies or removes a file still being rewritten.
  // `previousStopUs`: when the measurement before it stopped (the clock of startTime); no card
  // recording begun before it is taken for this measurement's. `startTime` (the first device's
  // clock) bounds the devices' own recordings, which their clocks name; the saved file is named by
  // `startedAt`, the start on the computer's clock, when given.
  void registerMeasurement(std::filesystem::path file, std::optional<DateTime> startTime,
                           std::function<QCoro::Task<>()> ready = {}, std::optional<std::int64_t> previousStopUs = {},
                           std::optional<DateTime> startedAt = std::nullopt);
  QCoro::Task<> save(std::optional<MeasurementIdentification> identification = std::nullopt, std::string note = {});
  QCoro::Task<> discardMeasurement(DeleteOption option, std::vector<ConnectedDevicePtr> devices);
  void reset() { emit(TesmarLiveMeasurementState::initial); }
  // The measurement was kept in `kept` (downloaded from its devices): the stream's recording goes,
  // but only once `kept` reads as a finished measurement file of the same measurement, holds every
  // frame of every device of the recording, compared frame by frame, and is flushed, with its
  // folder; otherwise it stays, and the devices found short are named with the times only it holds. Changes no state: the screen shows
  // the download.
  QCoro::Task<StreamCopyDrop> dropStreamCopy(std::filesystem::path kept);

  // Where the last save put the file.
  const std::optional<std::filesystem::path>& savedFile() const { return _savedFile; }
  // The recording registered last, which save and discard act on.
  const std::optional<std::filesystem::path>& registeredFile() const { return _file; }

 private:
  TesmarLiveMeasurementSerializer(FileStorageRepository storage, std::shared_ptr<MeasurementFileTurns> turns);

  QCoro::Task<> deleteDeviceRecordings(std::vector<ConnectedDevicePtr> devices);
  QCoro::Task<> deleteFiles(ConnectedDevicePtr device, std::vector<std::string> names);

  FileStorageRepository _storage;
  std::shared_ptr<MeasurementFileTurns> _turns;
  std::optional<std::filesystem::path> _file;
  std::optional<DateTime> _startTime;
  std::optional<std::int64_t> _previousStopUs;
  std::optional<DateTime> _startedAt;
  std::function<QCoro::Task<>()> _ready;
  std::optional<std::filesystem::path> _savedFile;
  // When the stream's recording was last written, kept when it is dropped: a later discard of the
  // devices' recordings still knows the measurement's window without a start time.
  std::optional<std::int64_t> _droppedFileWrittenUs;
  bool _saveRunning = false;
};

}  // namespace quantorium
