#pragma once
// Records the frames of the running measurement into a temporary .tesmar file. The measuring side
// sends Start with the devices' frame streams, Update when a device's stream changes (a device
// that reconnects brings a new one), Stop when the measurement ends and Reset once the recording
// has been dealt with. Between each device's changing streams and the writer sits one forwarding
// stream per device, so a device can leave and rejoin and its frames go on in the same section.
//
// Each device's sensor header carries the time between its recorded frames, learnt from their
// numbers and times (RecordedFramePeriod): the writer starts with the rate the device reports
// (30 Hz when it reports none), and a recording whose frames came at another rate is corrected at
// Stop. The file numbers each device's frames by their place in its recording.
//
// Thread contract: the UI event loop. Made as a shared_ptr; a running handler keeps it alive.

#include <QCoro/QCoroTask>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/file_storage_repository.h"
#include "domain/measurement_identification.h"
#include "foundation/completer.h"
#include "foundation/state_holder.h"
#include "foundation/stream.h"
#include "measuring/measuring_info.h"
#include "measuring/recorded_frame_period.h"
#include "recording/tesmar_measurement_serializer.h"

namespace quantorium {

class MeasurementFileTurns;

// One device of a recording: its configuration and the frames to record, those that came
// before the recording started first (none when null).
struct TesmarSerializerDevice {
  ConnectedDevicePtr device;
  TesmarConfiguration configuration;
  Stream<AdjustedTesmarFrame> frames;
  std::shared_ptr<EarlyFrames> earlyFrames;
};

struct TesmarSerializerEventStartSerializing {
  std::vector<TesmarSerializerDevice> devices;
  std::shared_ptr<const TesmarMask> mask;  // null: none
  std::optional<std::string> measurementId;
  // What the user typed for the measurement: kept beside the recording, so that a recording the
  // program's end cut off carries it into the archive.
  std::optional<MeasurementIdentification> identification = std::nullopt;
};
struct TesmarSerializerEventUpdateSerializing {
  std::vector<TesmarSerializerDevice> devices;
};
struct TesmarSerializerEventStopSerializing {};
struct TesmarSerializerEventResetSerializing {};
// Sent by updateMaskForMeasurement; always completes `done`.
struct UpdateMeasurementMask {
  std::string measurementId;
  std::shared_ptr<const TesmarMask> mask;
  Completer<bool> done;
};
using TesmarSerializerEvent =
    std::variant<TesmarSerializerEventStartSerializing, TesmarSerializerEventUpdateSerializing, TesmarSerializerEventStopSerializing,
                 TesmarSerializerEventResetSerializing, UpdateMeasurementMask>;

struct TesmarSerializeStateInitial {
  bool operator==(const TesmarSerializeStateInitial&) const = default;
};
struct TesmarSerializerStateSerializing {
  std::shared_ptr<TesmarMeasurementSerializer> serializer;
  // Set the moment the disk could not keep up: the writer takes no more frames and the
  // measurement is being stopped; what was taken is still being written.
  bool diskFellBehind = false;
  bool operator==(const TesmarSerializerStateSerializing&) const = default;
};
struct TesmarSerializerStateDone {
  std::filesystem::path file;
  // The mats that sent no frame, by name; the file holds the others.
  std::vector<std::string> silentDevices;
  // The disk could not keep up, so the recording stopped early; every frame taken is in the file.
  bool diskFellBehind = false;
  // By device id, the time between the device's recorded frames, as the file holds it: a device
  // that streams below its sampling rate is recorded at the rate it streams.
  std::map<std::string, std::chrono::microseconds> recordedPeriods;
  // The file holds every frame and is safe; its devices' totals and rates are still being written
  // into it. A second Done without this follows.
  bool headersPending = false;
  bool operator==(const TesmarSerializerStateDone&) const = default;
};
struct TesmarSerializerStateError {
  bool operator==(const TesmarSerializerStateError&) const = default;
};
using TesmarSerializerState = std::variant<TesmarSerializeStateInitial, TesmarSerializerStateSerializing,
                                           TesmarSerializerStateDone, TesmarSerializerStateError>;

std::string toString(const TesmarSerializerState& state);

class TesmarSerializerBloc : public Bloc<TesmarSerializerEvent, TesmarSerializerState>,
                             public std::enable_shared_from_this<TesmarSerializerBloc> {
 public:
  // What finishes a recording that has a measurement id: the video synchronisation of its file.
  using EmbedVideoSynchronization =
      std::function<QCoro::Task<bool>(std::filesystem::path file, std::string measurementId, FileStorageRepository storage)>;

  // The rate a device's header starts with when the device reports none.
  static constexpr double kFallbackSampleRateHz = 30;

  // The rewrites of a finished recording take their turns among `turns`, the program's; without
  // `embed`, the video synchronisation is embedded in those turns too.
  static std::shared_ptr<TesmarSerializerBloc> create(std::shared_ptr<SerializerFactory> factory, FileStorageRepository storage,
                                                      std::shared_ptr<MeasurementFileTurns> turns,
                                                      EmbedVideoSynchronization embed = {});
  ~TesmarSerializerBloc() override;

  // Replaces the recording's mask, while it is written or afterwards in the finished file; false
  // for another measurement id, when nothing is recorded or the rewrite failed.
  QCoro::Task<bool> updateMaskForMeasurement(std::shared_ptr<const TesmarMask> mask, std::string measurementId);

  const std::optional<std::string>& measurementId() const { return _measurementId; }

  // Ends once the totals and rates written into a stopped recording are in its file (at once when
  // none are being written): whatever copies, moves or removes the file waits for it.
  QCoro::Task<> headersWritten();

  // Called, on a later turn of the event loop, when a recording stops taking frames because the
  // disk cannot keep up, right after the state says so; the measurement should then be stopped so
  // the file is finished.
  void setDiskFellBehindHandler(std::function<void()> handler) { _onDiskFellBehind = std::move(handler); }

  // Takes no more frames into a running recording: its streams end, the writer keeps every frame
  // it was given, and the file stays unfinished, for the recovery at the next start. The program
  // calls it first when it is told to end, since the steps of its shutdown run the event loop
  // for seconds (a valve that does not answer) and the recording would go on taking frames.
  void endFrameIntake();

  // Ends the forwarding streams and completes pending mask requests with false, then closes.
  void close() override;

 protected:
  QCoro::Task<> onEvent(TesmarSerializerEvent event) override;

 private:
  struct Forwarding {
    std::unique_ptr<StreamController<TesmarFrame>> controller = std::make_unique<StreamController<TesmarFrame>>();
    Subscription subscription;
    Stream<AdjustedTesmarFrame> source;
    std::shared_ptr<RecordedFramePeriod> timing = std::make_shared<RecordedFramePeriod>();
    // A device that sent nothing has no section in the file, so it takes no place there.
    std::shared_ptr<bool> sentAFrame = std::make_shared<bool>(false);
    std::chrono::microseconds writtenPeriod{0};
    std::string tesmarId;
  };

  TesmarSerializerBloc(std::shared_ptr<SerializerFactory> factory, FileStorageRepository storage,
                       std::shared_ptr<MeasurementFileTurns> turns, EmbedVideoSynchronization embed);

  void handleStart(TesmarSerializerEventStartSerializing event);
  void handleUpdate(const TesmarSerializerEventUpdateSerializing& event);
  QCoro::Task<> handleStop();
  // The totals, rates and video synchronisation into the finished file, after Done was shown.
  QCoro::Task<> writeHeaders(std::filesystem::path file, std::map<std::size_t, std::chrono::microseconds> byPosition);
  QCoro::Task<bool> replaceMask(const UpdateMeasurementMask& event);
  // Forwards the source's frames from now on, after the earlier ones given.
  void bridge(Forwarding& forwarding, Stream<AdjustedTesmarFrame> source, std::vector<AdjustedTesmarFrame> earlier = {});
  void dropDeviceStreams();
  // The periods the frames came at, by tesmarId, for the devices whose header says otherwise.
  std::map<std::string, std::chrono::microseconds> correctedPeriods() const;

  std::shared_ptr<SerializerFactory> _factory;
  FileStorageRepository _storage;
  std::shared_ptr<MeasurementFileTurns> _turns;
  EmbedVideoSynchronization _embed;
  std::optional<std::string> _measurementId;
  std::vector<std::pair<std::string, Forwarding>> _devices;  // by device id, in the Start's order
  std::shared_ptr<QCoro::Task<TesmarMeasurementSerializer::WriteResult>> _writing;
  std::vector<Completer<bool>> _pendingMaskRequests;
  bool _writingHeaders = false;
  std::vector<Completer<bool>> _headerWaiters;
  std::function<void()> _onDiskFellBehind;
};

// Starts writing the devices into the measurement's temporary file ("<id>_unsynced.tesmar", a new
// UUID when there is no id; the file is created empty at once, the identification, when there is
// one, beside it) and gives the writer's result.
QCoro::Task<TesmarMeasurementSerializer::WriteResult> serializeTesmarMeasurement(
    std::vector<TesmarDeviceRecording> devices, std::shared_ptr<const TesmarMask> mask, std::optional<std::string> measurementId,
    std::shared_ptr<TesmarMeasurementSerializer> serializer, FileStorageRepository storage,
    std::optional<MeasurementIdentification> identification = std::nullopt);

}  // namespace quantorium
