#pragma once
// The screen of a finished measurement: its identification, its problems, and what to do with the
// recording written from the live stream: save it into the dated measurement folder (with
// progress), discard it (only the local file, or also the recordings on the measurement's own
// devices), or start a new measurement. It is also shown when a measurement failed but its
// recording was kept, so the recording is never left behind unoffered.
//
// Thread contract: the UI thread.

#include <QWidget>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "domain/date_time.h"
#include "domain/measurement_identification.h"
#include "measuring/live_recording_saving.h"
#include "measuring/live_recording_serializer_bloc.h"
#include "measuring/ui/measuring_views.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QHBoxLayout;

namespace quantorium {

// What the live side of the measure tab needs beyond the measure tab's own views.
struct LiveMeasuringViews {
  MeasuringViews views;
  std::shared_ptr<TesmarSerializerBloc> serializer;
  std::shared_ptr<TesmarLiveMeasurementSerializer> liveSerializer;
  // Switches the main tab to the devices tab.
  std::function<void()> manageDevices;
  // Told where a saved recording went (the archive refreshes its listing).
  std::function<void(const std::filesystem::path&)> onSaved;
  // Opens a measurement file in the archive tab; none: the after-download choice offers no archive.
  std::function<void(const std::filesystem::path&)> openInArchive;
  // The devices' own recordings instead of the stream's; none: not offered.
  std::shared_ptr<MeasurementSdDownload> sdDownload;
};

struct MeasurementDoneInputs {
  std::optional<std::filesystem::path> file;  // the finished temporary recording
  std::string measurementId;
  std::optional<MeasurementIdentification> identification;
  bool identificationFromDatabase = false;
  bool continuedWithoutStart = false;
  std::optional<DateTime> startingTimestamp;  // the first device's clock: bounds its own recordings
  std::optional<DateTime> startedAt;          // on the computer's clock: names the saved file
  DeviceToConfig deviceToConfig;  // the measurement's own devices
  bool noFrames = false;
  std::vector<std::string> silentDevices;  // mats that sent no frame: the recording holds the others
  std::vector<std::string> lostDevices;    // mats not answering at the end: the recording holds them until then
  bool failed = false;  // the measurement ended in an error; the recording was kept
  bool diskFellBehind = false;  // the recording stopped early: the disk could not keep up
  // By device id, the time between the frames the stream's recording holds of the device.
  std::map<std::string, std::chrono::microseconds> recordedPeriods;
  bool headersPending = false;  // the totals are still being written into the file
  // When the measurement before this one stopped, on the clock of startingTimestamp: a card
  // recording begun before it is that measurement's.
  std::optional<std::int64_t> previousStopUs;
};

// The starts this measurement's own card recordings can have: within the clocks' difference of
// its start, after the previous measurement's stop; without a start, any up to now after that stop.
std::optional<DeviceRecordingWindow> measurementRecordingWindow(const MeasurementDoneInputs& inputs);

// The connected devices that belong to the measurement, matched by id (a reconnected device is a
// new object), in the order of the connected list.
std::vector<ConnectedDevicePtr> ownConnectedDevices(const std::vector<ConnectedDevicePtr>& connected,
                                                    const DeviceToConfig& measurementDevices);

// Discards as chosen on the given devices, then returns the measuring side to idle. Stops without
// discarding when the mask question is cancelled or the context goes away.
QCoro::Task<> discardMeasurement(QWidget* context, LiveMeasuringViews views, DeleteOption option,
                                 std::vector<ConnectedDevicePtr> devices);

inline constexpr const char* kDiscardDialog = "discardMeasurementDialog";
inline constexpr const char* kDiscardLocalButton = "deleteOnlyLocal";
inline constexpr const char* kDiscardBothButton = "deleteBoth";
inline constexpr const char* kDiscardCancelButton = "discardCancel";
inline constexpr const char* kRecommendedActionDialog = "recommendedActionDialog";
inline constexpr const char* kKeepOnBoardButton = "keepOnBoard";
inline constexpr const char* kDeleteOnBoardButton = "deleteOnBoard";
inline constexpr const char* kNextActionDialog = "nextActionDialog";
inline constexpr const char* kNextNewMeasurementButton = "nextNewMeasurement";
inline constexpr const char* kNextArchiveButton = "nextArchive";

class MeasurementDoneOverview : public QWidget {
 public:
  MeasurementDoneOverview(LiveMeasuringViews views, MeasurementDoneInputs inputs, QWidget* parent = nullptr);
  ~MeasurementDoneOverview() override;

  QPushButton* saveButton() const { return _save; }
  QPushButton* discardButton() const { return _discard; }
  QPushButton* downloadButton() const { return _download; }
  QPushButton* newMeasurementButton() const { return _newMeasurement; }
  QPushButton* cancelButton() const { return _cancel; }
  QPushButton* cancelDownloadButton() const { return _cancelDownload; }
  QLabel* downloadMessage() const { return _downloadMessage; }
  QWidget* downloadProgress() const { return _downloadRows; }
  QProgressBar* progress() const { return _progress; }
  QLabel* identificationSummary() const { return _summary; }
  QLabel* savedLabel() const { return _saved; }
  // Names the devices whose frames only the stream's recording holds after a download.
  QLabel* streamOnlyNotice() const { return _streamOnlyNotice; }
  // Names the devices whose stream's recording holds fewer frames a second than their SD card.
  QLabel* streamRateNotice() const { return _streamRateNotice; }
  // Shown while the totals go into the recording, once that takes longer than a moment.
  QWidget* writingTotals() const { return _writingTotals; }
  static constexpr std::chrono::milliseconds kMoment{300};

 private:
  void showRow(TesmarLiveMeasurementState state);
  void showRow();
  void showDownload(const MeasurementSdDownload::Status& status);
  QCoro::Task<> downloadFromSd();
  QCoro::Task<> downloaded(std::filesystem::path file);
  QCoro::Task<> save();
  QCoro::Task<> discard();
  QCoro::Task<> newMeasurement();

  LiveMeasuringViews _views;
  MeasurementDoneInputs _inputs;
  Subscription _subscription;
  Subscription _downloadSubscription;
  MeasurementSdDownload::Phase _downloadPhase = MeasurementSdDownload::Phase::idle;
  std::optional<MeasurementIdentification> _identification;
  // The note entered with the last download's identification; a save from stream keeps it too.
  std::string _note;
  // After a download: the names of the devices whose frames are only in the stream's recording.
  std::vector<std::string> _streamOnly;
  QLabel* _streamOnlyNotice;
  QLabel* _streamRateNotice;
  QWidget* _writingTotals;
  bool _headersPending = false;
  Subscription _headersSubscription;
  QLabel* _summary;
  QLabel* _noFrames;
  QLabel* _saved;
  QPushButton* _discard;
  QPushButton* _save;
  QPushButton* _download;
  QPushButton* _newMeasurement;
  QPushButton* _cancel;
  QPushButton* _cancelDownload;
  QLabel* _downloadMessage;
  QWidget* _downloadRows;
  QProgressBar* _progress;
};

}  // namespace quantorium
